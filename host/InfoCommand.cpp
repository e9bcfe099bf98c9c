// SPDX-License-Identifier: MIT
// tgatool info: the library's description of each file (the module's
// information query and the header's facts and, with --scan, a pass over the
// pixels for alpha), as a line or as one JSON array.
#include <chrono>
#include <memory>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "Console.h"
#include "Library.h"
#include "Streams.h"

namespace tgatool {

namespace {

using Json = nlohmann::ordered_json;

std::string dump(const Json& value) {
  // Names need not be UTF-8; an invalid byte becomes U+FFFD rather than an exception.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

struct Text {
  char* text = nullptr;
  ~Text() { tgahostFree(text); }
};

}  // namespace

int runInfo(TgaHostModule* module, const CommandLine& line) {
  Console& console = Console::instance();
  bool failed = false;
  // The JSON array goes out an object a line and at a time, so that in a log
  // of both streams each failure's message stands beside its object.
  if (line.json) console.outRaw("[\n");
  for (std::size_t i = 0; i < line.files.size(); ++i) {
    const std::string& file = line.files[i];
    const auto start = std::chrono::steady_clock::now();
    const std::string shown = displayName(file);
    Reader reader;
    Status status = reader.open(module, file);
    TgaHostError error{};
    Text text;
    std::string expected = "TGA";
    if (status) expected = noteMisnamedReader(reader);
    if (status) {
      TgaHostDescribeOptions options{};
      options.scanAlpha = line.scan ? 1 : 0;
      options.line = line.json ? 0 : 1;
      options.longForm = line.longInfo ? 1 : 0;
      options.name = shown.c_str();
      status = fromLibrary(tgahostReaderDescribeText(reader.get(), &options, &text.text, &error), error);
    }
    status = explainReaderFailure(status, reader, expected);
    if (!status) failed = true;
    // A failure is said first, then the file's line or object.
    if (!status) console.error(status.message());
    if (line.json) {
      Json element;
      if (status) {
        element = Json::parse(text.text);
      } else {
        // The library's object when it made one (with the module's result), in the user's words.
        Json object = text.text != nullptr ? Json::parse(text.text) : Json{{"file", shown}, {"result", ResultOpenFailed}};
        object["file"] = shown;
        object["error"] = status.what();
        if (!object.contains("result")) object["result"] = ResultOpenFailed;
        element = Json{{"file", object["file"]}, {"error", object["error"]}, {"result", object["result"]}};
      }
      // JSON is the answer asked for: --quiet does not hold it back.
      console.outRaw("  " + dump(element) + (i + 1 < line.files.size() ? ",\n" : "\n"));
    } else if (status && !console.quiet()) {
      // With --long, the "key: value" lines follow the description, one a line (their text is escaped already).
      const std::string all = text.text;
      std::size_t end = all.find('\n');
      console.out(shown + ": " + all.substr(0, end));
      while (end != std::string::npos) {
        const std::size_t from = end + 1;
        end = all.find('\n', from);
        console.out(all.substr(from, end == std::string::npos ? std::string::npos : end - from));
      }
    }
    if (status) console.detail("described " + shown + (line.scan ? " and scanned its rows" : "") + " in " +
                               elapsedSince(start));
  }
  if (line.json) console.outRaw("]\n");
  return failed ? ExitFileFailed : ExitOk;
}

}  // namespace tgatool
