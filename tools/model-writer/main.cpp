// model-writer write|check SAMPLE SEEDS: writes (or checks byte for byte) the sample's box
// model (and its shiny copy) under SAMPLE and the seeds of the model fuzz targets under SEEDS/fuzz_model_bin/ and
// SEEDS/fuzz_model_xml/. Exit status 0 when everything was written or matches, 1 otherwise.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crate_model.h"
#include "beacon_model.h"
#include "grass_model.h"
#include "road_models.h"
#include "shiny_model.h"
#include "tests/support/model_samples.h"

namespace {

// Writes to a temporary name beside the target and then renames it, so an interrupted run leaves
// no half-written file under the real name. A folder that cannot be made shows up when the
// temporary fails to open.
bool Write(const std::string& path, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  const std::string temporary = path + ".tmp";
  {
    // The stream lives only in this block, so its buffer is flushed and the file closed before the
    // rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  std::filesystem::rename(temporary, path, ec);
  return !ec;
}

bool Matches(const std::string& path, const std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reading through the buffer iterators leaves the stream state alone, so this tests the open. A
  // missing file reads as empty but has its fail bit set, and so does not match even empty
  // expected bytes.
  return in.good() || in.eof() ? held == bytes : false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "check") != 0)) {
    std::fprintf(stderr, "usage: model-writer write|check SAMPLE SEEDS\n");
    return 1;
  }
  const bool write = std::strcmp(argv[1], "write") == 0;
  struct Set {
    std::string root;
    std::vector<model_writer::File> files;
  };
  const std::string seeds = argv[3];
  // Five of the sets share the SAMPLE root, as their file names carry the folders below it.
  const Set sets[] = {{argv[2], model_writer::SampleFiles()},
                      {seeds + "/fuzz_model_bin", model_writer::BinSeeds()},
                      {seeds + "/fuzz_model_xml", model_writer::XmlSeeds()},
                      {argv[2], model_writer::GrassFiles()},
                      {argv[2], model_writer::CrateFiles()},
                      {argv[2], model_writer::BeaconFiles()},
                      {argv[2], model_writer::RoadFiles()},
                      {argv[2], model_writer::ShinyFiles()}};
  int failures = 0;
  for (const Set& set : sets) {
    for (const auto& [name, bytes] : set.files) {
      const std::string path = set.root + "/" + name;
      const bool ok = write ? Write(path, bytes) : Matches(path, bytes);
      // A failure does not end the loop, so one run reports each file that is wrong.
      if (!ok) {
        std::fprintf(stderr, "model-writer: %s %s\n", path.c_str(), write ? "cannot be written" : "differs from its making");
        ++failures;
      }
    }
  }
  // The count is reduced to 1 because an exit status usually keeps only eight bits, and 256
  // failures would read as success.
  return failures ? 1 : 0;
}
