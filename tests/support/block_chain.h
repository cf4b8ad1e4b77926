#pragma once
// A model renderer of block prototypes only, for tests and benchmarks of the render blocks:
// level i of its chain is chain[i]'s kind; past the chain a note leaf of its own (a new one per
// request, or one shared leaf), or none.
#include <memory>
#include <vector>

#include "engine/scene/servers/Model/ModelsRender.h"
#include "engine/scene/servers/Model/RenderBlocks.h"

namespace tln_test {

// A leaf that keeps what reaches it and notes its renders and resets.
class NoteLeaf final : public tln::IRenderBlock {
 public:
  explicit NoteLeaf(std::vector<const NoteLeaf*>* rendered) : m_rendered(rendered) {}
  bool Insert(tln::ModelDrawRecord* record, tln::IModelsRender*, int) override {
    records.push_back(record);
    return true;
  }
  void Render() override { m_rendered->push_back(this); }
  tln::IRenderBlock* AllocNode() override { return nullptr; }
  void Reset() override {
    records.clear();
    ++resets;
  }
  std::vector<tln::ModelDrawRecord*> records;
  int resets = 0;

 private:
  std::vector<const NoteLeaf*>* m_rendered;
};

class ChainRender final : public tln::IModelsRender {
 public:
  enum class Leaves { New, Shared, None };
  explicit ChainRender(Leaves leaves = Leaves::New) : m_leaves(leaves), shared(&rendered) {}
  ~ChainRender() {
    if (root) root->Reset();
  }

  template <class Block>
  ChainRender& Then() {
    chain.push_back(std::make_unique<Block>());
    return *this;
  }
  // Files into the root, as a renderer's AddMesh does.
  bool File(tln::ModelDrawRecord* r) {
    if (!root) root = AllocBlock(0);
    return root && root->Insert(r, this, 1);
  }

  void AddMesh(tln::ModelRenderBatch*) override {}
  void Render() override {
    if (root) root->Render();
  }
  void Reset() override {
    if (root) root->Reset();
    root = nullptr;
  }
  int GetDrawCount() override { return 0; }
  tln::IRenderBlock* AllocBlock(int level) override {
    if (level >= 0 && size_t(level) < chain.size()) return chain[size_t(level)]->AllocNode();
    if (size_t(level) != chain.size() || m_leaves == Leaves::None) return nullptr;
    if (m_leaves == Leaves::Shared) return &shared;
    leaves.push_back(std::make_unique<NoteLeaf>(&rendered));
    return leaves.back().get();
  }
  bool AcceptNode(tln::SgModelNode*, int) override { return true; }
  void PrepareNode(tln::SgModelNode*, tln::ModelRenderBatch*) override {}

  std::vector<std::unique_ptr<tln::IRenderBlock>> chain;
  tln::IRenderBlock* root = nullptr;
  std::vector<const NoteLeaf*> rendered;
  std::vector<std::unique_ptr<NoteLeaf>> leaves;

 private:
  Leaves m_leaves;

 public:
  NoteLeaf shared;
};

}  // namespace tln_test
