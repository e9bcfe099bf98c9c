// SPDX-License-Identifier: MIT
// The shared fixture table (tests/data/kinds.py) as C++ tests read it: each
// kind's file, the RGBA pixels an RGBA read with the file's own alpha gives
// (top row first), and its facts. Link tgafilter::kinds, which writes the
// table before the test builds and says where it is (TGA_KINDS_DIR).
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tgatest {

struct KindFile {
  std::string name;
  std::vector<std::uint8_t> tga;
  std::vector<std::uint8_t> rgba;
  nlohmann::json facts;  // width, height, kind, imageType, bitsPerPixel, compressed, topDown, rightToLeft, alpha...

  int width() const { return facts.at("width").get<int>(); }
  int height() const { return facts.at("height").get<int>(); }
};

inline std::vector<std::uint8_t> readKindBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path + " (the fixture table is written at build time)");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every kind, in the table's order.
inline std::vector<KindFile> loadKinds(const std::string& dir = TGA_KINDS_DIR) {
  const std::vector<std::uint8_t> index = readKindBytes(dir + "/index.json");
  std::vector<KindFile> kinds;
  for (const auto& name : nlohmann::json::parse(index.begin(), index.end())) {
    KindFile kind;
    kind.name = name.get<std::string>();
    const std::string base = dir + "/" + kind.name;
    kind.tga = readKindBytes(base + ".tga");
    kind.rgba = readKindBytes(base + ".rgba");
    const std::vector<std::uint8_t> facts = readKindBytes(base + ".json");
    kind.facts = nlohmann::json::parse(facts.begin(), facts.end());
    kinds.push_back(std::move(kind));
  }
  return kinds;
}

}  // namespace tgatest
