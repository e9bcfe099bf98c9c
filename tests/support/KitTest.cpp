// SPDX-License-Identifier: MIT
// The kit itself, against hand-written packet bytes and against stand-ins for
// the module that break the host contract on purpose: the fuzz targets and
// the tests trust these hosts to notice, so each kind of breach must show.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LeanHosts.h"
#include "RecordingHost.h"
#include "RlePackets.h"

using tgatest::Bytes;
using tgatest::LoadHost;
using tgatest::SaveEvent;
using tgatest::SaveHost;

namespace {

// Parentheses choose the count-and-value constructor; braces would treat both numbers as elements.
Bytes repeat(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Values wrap after 255, but neighbours still differ, so no two adjacent bytes form a run.
Bytes distinct(std::size_t count) {
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(i));
  return out;
}

}  // namespace

// A header with the high bit set starts a run, one without it a raw packet, and the low seven bits
// hold the pixel count less one: 0x82 is a run of three, 0x01 two raw pixels. A packet therefore
// ends at 128 pixels, and 130 equal ones become 0xFF (128) and 0x81 (2).
TEST(KitRlePackets, PackersWriteTheHandWrittenPackets) {
  struct Case {
    const char* what;
    Bytes pixels;  // one byte per pixel unless said
    std::size_t pixelBytes;
    Bytes plain;   // packRle
    Bytes byRule;  // packByRule
  };
  // The two packers part ways in two cases. For a raw end of a row packRle writes one packet of
  // two pixels and packByRule two packets of one; for the pixel left over from 129 equal ones
  // packRle writes a raw 0x00 and packByRule a run of one, 0x80.
  const std::vector<Case> cases = {
      {"run, raw pair, run", {7, 7, 7, 1, 2, 9, 9}, 1, {0x82, 7, 0x01, 1, 2, 0x81, 9}, {0x82, 7, 0x01, 1, 2, 0x81, 9}},
      {"a raw end of a row", {7, 7, 1, 2}, 1, {0x81, 7, 0x01, 1, 2}, {0x81, 7, 0x00, 1, 0x00, 2}},
      {"one pixel", {5}, 1, {0x00, 5}, {0x00, 5}},
      {"130 equal", repeat(130, 4), 1, {0xFF, 4, 0x81, 4}, {0xFF, 4, 0x81, 4}},
      {"129 equal", repeat(129, 4), 1, {0xFF, 4, 0x00, 4}, {0xFF, 4, 0x80, 4}},
      {"129 distinct", distinct(129), 1, cat({{0x7F}, distinct(128), {0x00, 128}}),
       cat({{0x7F}, distinct(128), {0x00, 128}})},
      {"three-byte pixels", {1, 2, 3, 1, 2, 3, 4, 5, 6}, 3, {0x81, 1, 2, 3, 0x00, 4, 5, 6}, {0x81, 1, 2, 3, 0x00, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tgatest::packRle(c.pixels, c.pixelBytes), c.plain) << c.what;
    EXPECT_EQ(tgatest::packByRule(c.pixels, c.pixelBytes), c.byRule) << c.what;
  }
}

// Covers both ways of reading a row. When rowAligned is set, a packet that goes past the row end
// is refused; otherwise it is taken as part of a stream, so the run of four in {0x83, 7} yields
// the two pixels asked for.
TEST(KitRlePackets, DecoderRefusesWhatARowCannotHoldAndSaysWhy) {
  struct Case {
    const char* what;
    Bytes data;
    std::size_t pixels;
    bool rowAligned;
    bool ok;
    const char* why;  // part of the reason, when refused
    Bytes decoded;
  };
  // In the raw packet that is too long, 0x00 supplies one pixel and 0x02 then announces three
  // where two still fit, hence the reason naming pixel 1. The case with no packet left has a run
  // of two for a row of three.
  const std::vector<Case> cases = {
      {"run and raw", {0x81, 7, 0x01, 1, 2}, 4, true, true, "", {7, 7, 1, 2}},
      {"a run into the next row, aligned", {0x83, 7}, 2, true, false, "crosses the row end", {}},
      {"a raw packet one pixel too long, aligned", {0x00, 1, 0x02, 2, 3, 4}, 3, true, false, "at pixel 1 crosses", {}},
      {"a run into the next row, as a stream", {0x83, 7}, 2, false, true, "", {7, 7}},
      {"no packet left", {0x81, 7}, 3, true, false, "ends after 2 pixels", {}},
      {"a raw body cut short", {0x02, 1, 2}, 3, true, false, "cut short", {}},
      {"a run without its pixel", {0x81}, 2, false, false, "cut short", {}},
  };
  for (const Case& c : cases) {
    std::size_t pos = 0;
    Bytes out;
    std::string why;
    EXPECT_EQ(tgatest::decodeRle(c.data, pos, c.pixels, 1, out, c.rowAligned, &why), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(out, c.decoded) << c.what;
    } else {
      // Looks for a part of the message, so the rest of its wording may change without breaking
      // the test.
      EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
      // Holds even when earlier packets of the row were decoded before the refusal, so a caller
      // can tell that nothing was consumed.
      EXPECT_EQ(pos, 0u) << c.what << ": a refused row leaves pos alone";
    }
  }
}

// Decoding with row alignment shows that no packet runs past pixel 1000, and pos reaching the end
// of the stream shows that no bytes are left behind it.
TEST(KitRlePackets, MixedPacketsHoldExactlyThePixelsAskedFor) {
  for (const int pixelBytes : {1, 3, 4}) {
    const Bytes stream = tgatest::mixedPackets(1000, pixelBytes, 5, 23, 3);
    std::size_t pos = 0;
    Bytes out;
    ASSERT_TRUE(tgatest::decodeRle(stream, pos, 1000, static_cast<std::size_t>(pixelBytes), out, true)) << pixelBytes;
    EXPECT_EQ(pos, stream.size()) << pixelBytes;
  }
}

namespace {

// Stand-ins for fltLoad and fltSave that break the contract in one chosen way.
int gBreach = 0;

// Offers up to three rows and passes on the first answer that is not success. Breach 1 swaps the
// bitmap on the second row alone, while breaches 2 and 3 spoil the line count or the user data on
// every call.
std::int32_t TGAFLT_CALL breakingLoad(LoadRequest* r) {
  BitmapDescriptor other{};
  int otherUserData = 0;
  Bytes row(8, 0x42);
  std::int32_t result = ResultSuccess;
  for (std::int32_t i = 0; i < 3 && result == ResultSuccess; ++i) {
    result = r->rowCallback(r->callbackContext, gBreach == 1 && i == 1 ? &other : r->bitmap, row.data(), 0, i,
                            gBreach == 2 ? 2 : 1, gBreach == 3 ? &otherUserData : r->callbackUserData);
  }
  return result;
}

// Plays the module's side of a save, with at most one breach per run. Breach 0 is the correct
// order of begin, one fetch and end.
std::int32_t TGAFLT_CALL breakingSave(SaveRequest* r) {
  BitmapDescriptor* output = nullptr;
  std::uint8_t* rowBuffer = nullptr;
  PaletteSource* palette = nullptr;
  std::uint32_t flags = r->flags;
  // Captures by reference, so each call passes the pointers and flags as they stand: null before
  // begin, the host's own after it.
  auto fetch = [&](std::int32_t row) {
    return r->fetchRowCallback(r->bitmap, output, rowBuffer, row, 1, flags, r->callbackContext, r->callbackUserData,
                               palette);
  };
  if (gBreach == 1) fetch(0);  // before begin
  const std::int32_t begun = r->beginSaveCallback(r->bitmap, &output, r->bitsPerPixel, &flags, &rowBuffer, 1,
                                                  r->callbackContext, r->callbackUserData, &palette);
  // A refused begin returns at once, without fetches or an end.
  if (begun != ResultSuccess) return begun;
  std::int32_t result = fetch(0);
  // Row numbers start at 0, so for a bitmap of height 2 this asks for row 2. The host's answer
  // replaces the earlier result and reaches the caller of save().
  if (gBreach == 2) result = fetch(r->bitmap->height);  // a row the bitmap does not have
  if (gBreach == 3) palette = nullptr;                  // end sees another pointer than begin stored
  r->endSaveCallback(r->bitmap, &output, &flags, &rowBuffer, &palette);
  if (gBreach == 4) r->endSaveCallback(r->bitmap, &output, &flags, &rowBuffer, &palette);
  if (gBreach == 5) fetch(0);  // after end
  return result;
}

// No problem where none is wanted; the wanted one first where there is.
void expectFirstProblem(const std::vector<std::string>& problems, const std::string& want, int breach) {
  if (want.empty()) {
    // front() is evaluated only when the expectation fails, which means the list has an entry.
    EXPECT_TRUE(problems.empty()) << breach << ": " << problems.front();
  } else {
    // Leaves this helper before front() could touch an empty list; the calling test goes on with
    // its next breach.
    ASSERT_FALSE(problems.empty()) << breach;
    EXPECT_EQ(problems.front(), want) << breach;
  }
}

using Breaches = std::vector<std::pair<int, std::string>>;

}  // namespace

// stopAtCall counts from 0, so the second of three possible rows is answered with -3. That is late
// enough for breach 1 to show, and the row that is answered with the stop is still recorded.
TEST(KitHosts, LoadHostRecordsEveryBreach) {
  const Breaches breaches = {
      {0, ""},
      {1, "bitmap is not the request's"},
      {2, "line count 2"},
      {3, "callbackUserData is not the request's"},
  };
  for (const auto& [breach, problem] : breaches) {
    gBreach = breach;
    LoadHost host;
    host.entry = breakingLoad;
    host.rowBytes = 8;
    host.stopAtCall = 1;
    host.stopWith = -3;
    EXPECT_EQ(host.load("unused"), -3) << breach << ": the second call answers stopWith";
    EXPECT_EQ(host.delivered(), 2) << breach;
    EXPECT_EQ(host.indices, (std::vector<std::int32_t>{0, 1})) << breach;
    // Asserted rather than expected, because the next line indexes the second row.
    ASSERT_EQ(host.rows.size(), 2u) << breach;
    EXPECT_EQ(host.rows[1], Bytes(8, 0x42)) << breach;
    expectFirstProblem(host.problems, problem, breach);
  }
  // The variable is shared by the tests, so it goes back to no breach.
  gBreach = 0;
}

// Only the first problem is compared, since one breach can bring others with it: a fetch before
// begin also passes null pointers.
TEST(KitHosts, SaveHostRecordsEveryBreach) {
  const Breaches breaches = {
      {0, ""},
      {1, "fetch outside begin and end"},
      {2, "fetch: row 2"},
      {3, "end: the pointers that begin stored have changed"},
      {4, "end called more than once"},
      {5, "fetch outside begin and end"},
  };
  for (const auto& [breach, problem] : breaches) {
    gBreach = breach;
    SaveHost host(4, 2, 24);
    host.entry = breakingSave;
    const std::int32_t result = host.save("unused", 24, FormatTga);
    if (breach == 0) {
      EXPECT_EQ(result, ResultSuccess);
      EXPECT_EQ(host.sequence(), "B F E");
      EXPECT_EQ(host.count(SaveEvent::Fetch), 1);
    }
    // breakingSave returns the answer to its last fetch inside begin and end, so the refusal of
    // row 2 arrives here.
    if (breach == 2) {
      EXPECT_NE(result, ResultSuccess) << "a row out of range is answered with a stop";
    }
    expectFirstProblem(host.problems, problem, breach);
  }
  gBreach = 0;
}

namespace {

// Stand-ins for the lean hosts: a load that delivers gLeanRows rows of four
// bytes (row n holds n + 1), and a save that fetches gLeanFetches in order,
// passing a null row buffer back each time, and keeps what each successful
// fetch left in the buffer begin handed over.
int gLeanRows = 0;
std::vector<std::int32_t> gLeanFetches;
// fetchingSave only appends, so a test clears this before each save.
std::vector<Bytes> gLeanFetched;
// Kept as an integer because the test checks only its alignment and does not read through it.
std::uintptr_t gLeanRowBuffer = 0;

// Returns the callback's first refusal unchanged, which is how the host's own stop code gets back
// to the test.
std::int32_t TGAFLT_CALL deliveringLoad(LoadRequest* r) {
  for (std::int32_t i = 0; i < gLeanRows; ++i) {
    Bytes row(4, static_cast<std::uint8_t>(i + 1));
    const std::int32_t result =
        r->rowCallback(r->callbackContext, r->bitmap, row.data(), 0, i, 1, r->callbackUserData);
    if (result != ResultSuccess) return result;
  }
  return ResultSuccess;
}

// Because fetches pass null, the rows can arrive only if the host writes to the buffer it named in
// begin. Unlike breakingSave, this calls end even after a refused begin or fetch.
std::int32_t TGAFLT_CALL fetchingSave(SaveRequest* r) {
  BitmapDescriptor* output = nullptr;
  std::uint8_t* rowBuffer = nullptr;
  PaletteSource* palette = nullptr;
  std::uint32_t flags = r->flags;
  std::int32_t result = r->beginSaveCallback(r->bitmap, &output, r->bitsPerPixel, &flags, &rowBuffer, 1,
                                             r->callbackContext, r->callbackUserData, &palette);
  gLeanRowBuffer = reinterpret_cast<std::uintptr_t>(rowBuffer);
  for (std::int32_t row : gLeanFetches) {
    // Tested at the top so that a refused begin prevents the first fetch as well.
    if (result != ResultSuccess) break;
    result = r->fetchRowCallback(r->bitmap, output, nullptr, row, 1, flags, r->callbackContext, r->callbackUserData,
                                 palette);
    // Copies the three bytes of one 24-bit pixel at once, as the next fetch may overwrite the
    // buffer.
    if (result == ResultSuccess) gLeanFetched.emplace_back(rowBuffer, rowBuffer + 3);
  }
  r->endSaveCallback(r->bitmap, &output, &flags, &rowBuffer, &palette);
  return result;
}

}  // namespace

// The memory has room for two rows. When a third is offered, the host answers kTooManyRows, still
// counts two as delivered and leaves the byte behind them untouched.
TEST(KitHosts, CopyingLoadHostFillsItsRowsAndStopsPastThem) {
  struct Case {
    int rows;      // the stand-in delivers
    std::int32_t result;
    std::int32_t delivered;
  };
  const std::vector<Case> cases = {
      {2, ResultSuccess, 2},
      {3, tgatest::CopyingLoadHost::kTooManyRows, 2},
      {0, ResultSuccess, 0},
  };
  for (const Case& c : cases) {
    gLeanRows = c.rows;
    Bytes memory(2 * 4 + 1, 0xEE);  // two rows and a byte that must stay as it is
    tgatest::CopyingLoadHost host(memory.data(), 4, 2);
    host.entry = deliveringLoad;
    EXPECT_EQ(host.load("unused", 4096, 0, 2), c.result) << c.rows;
    EXPECT_EQ(host.delivered, c.delivered) << c.rows;
    Bytes want(2 * 4 + 1, 0xEE);
    // For two delivered rows this expects four bytes of 1, four of 2 and the final 0xEE; with none
    // delivered all nine stay 0xEE.
    for (int i = 0; i < c.delivered; ++i) std::fill_n(want.begin() + 4 * i, 4, static_cast<std::uint8_t>(i + 1));
    EXPECT_EQ(memory, want) << c.rows;
  }
}

// Row numbers select rows in memory order even though the bitmap is bottom-up: row 1 is {4, 5, 6}.
// Fetching 0 and then 2 keeps the first row and ends with kRowOutOfRange, and a negative row is
// refused likewise.
TEST(KitHosts, MemorySaveHostHandsOverItsRowsAndRefusesOthers) {
  struct Case {
    std::vector<std::int32_t> fetches;
    std::int32_t result;
    std::vector<Bytes> fetched;
  };
  const Bytes rows = {1, 2, 3, 4, 5, 6};  // two rows of one 24-bit pixel
  const std::vector<Case> cases = {
      {{1, 0}, ResultSuccess, {{4, 5, 6}, {1, 2, 3}}},
      {{0, 2}, tgatest::MemorySaveHost::kRowOutOfRange, {{1, 2, 3}}},
      {{-1}, tgatest::MemorySaveHost::kRowOutOfRange, {}},
  };
  for (const Case& c : cases) {
    gLeanFetches = c.fetches;
    gLeanFetched.clear();
    tgatest::MemorySaveHost host(rows.data(), 3, 2, 1, 2, 24, OrientationBottomUp);
    host.entry = fetchingSave;
    EXPECT_EQ(host.save("unused", 24, FormatTga), c.result) << c.fetches.size();
    EXPECT_EQ(gLeanFetched, c.fetched) << c.fetches.size();
    EXPECT_EQ(gLeanRowBuffer % 4096, 0u) << "the row buffer is page aligned";
  }
}
