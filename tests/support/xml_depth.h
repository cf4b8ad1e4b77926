#pragma once
// The element nesting of a parsed tree, walked with an explicit stack so that the deepest
// documents the parsers accept cannot overflow the walker's own stack. The tests and the
// fuzzer compare it with what the scanner measured.
#include <algorithm>
#include <utility>
#include <vector>

#include <rapidxml/rapidxml.hpp>
#include <tinyxml.h>

namespace tln_test {

inline int TreeDepth(const TiXmlNode* root) {
  int deepest = 0;
  std::vector<std::pair<const TiXmlNode*, int>> todo{{root, 0}};
  while (!todo.empty()) {
    auto [n, d] = todo.back();
    todo.pop_back();
    const int depth = d + (n->ToElement() ? 1 : 0);
    deepest = std::max(deepest, depth);
    for (const TiXmlNode* c = n->FirstChild(); c; c = c->NextSibling()) todo.push_back({c, depth});
  }
  return deepest;
}

inline int TreeDepth(const rapidxml::xml_node<>* root) {
  int deepest = 0;
  std::vector<std::pair<const rapidxml::xml_node<>*, int>> todo{{root, 0}};
  while (!todo.empty()) {
    auto [n, d] = todo.back();
    todo.pop_back();
    const int depth = d + (n->type() == rapidxml::node_element ? 1 : 0);
    deepest = std::max(deepest, depth);
    for (const rapidxml::xml_node<>* c = n->first_node(); c; c = c->next_sibling()) todo.push_back({c, depth});
  }
  return deepest;
}

}  // namespace tln_test
