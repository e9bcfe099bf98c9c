// SPDX-License-Identifier: MIT
#include "Alpha.h"

namespace tgahost {

// Works out what a file's stored alpha means and sets the source up to match before its rows are
// read. prepareAlpha settles the two on-request modes from the mode alone. Otherwise it takes a
// ruling made before or gets one from decideAlpha, which has the pixels looked at only when the
// header and trailer leave the question open. The one-bit switch and the treatment are set on the
// source as a pair, and attributesTypeFor later turns the same ruling into a value for the
// output's trailer.
Status decideAlpha(TgaSource& source, AlphaRuling& ruling) {
  const AlphaFacts facts = source.alphaFacts();
  bool zero = false;
  if (alphaDependsOnValues(facts) && !source.everyAlphaZero(zero)) {
    // Pixels that cannot be read fail the read that wants them, with its own
    // message; the decision goes by what the header says.
    ruling = ruleAlpha(facts, false);
    ruling.reason += ", pixels unread";
    return Status();
  }
  ruling = ruleAlpha(facts, zero);
  return Status();
}

Status prepareAlpha(TgaSource& source, int mode, bool forTga, AlphaRuling& ruling, const AlphaRuling* decided) {
  using Treatment = TgaSource::AlphaTreatment;
  const bool stored = source.alphaFacts().stored != StoredAlpha::None;
  if (mode == TGAHOST_ALPHA_IGNORE) {
    ruling = {TGAHOST_ALPHA_NONE, "ignored on request"};
    source.setOneBitAlpha(false);
    source.setAlphaTreatment(Treatment::Opaque);
    return Status();
  }
  if (mode == TGAHOST_ALPHA_KEEP) {
    ruling = stored ? AlphaRuling{TGAHOST_ALPHA_STRAIGHT, "kept as stored on request"} : AlphaRuling{TGAHOST_ALPHA_NONE, "no alpha channel"};
    source.setOneBitAlpha(true);
    source.setAlphaTreatment(Treatment::AsStored);
    return Status();
  }
  if (decided != nullptr) {
    ruling = *decided;
  } else {
    Status status = decideAlpha(source, ruling);
    if (!status) return status;
  }
  switch (ruling.kind) {
    case TGAHOST_ALPHA_STRAIGHT:
      source.setOneBitAlpha(true);
      source.setAlphaTreatment(Treatment::AsStored);
      break;
    case TGAHOST_ALPHA_PREMULTIPLIED:
      source.setOneBitAlpha(true);
      source.setAlphaTreatment(Treatment::Straighten);
      break;
    default:
      source.setOneBitAlpha(false);
      source.setAlphaTreatment(forTga ? Treatment::AsStored : Treatment::Opaque);
      break;
  }
  return Status();
}

int attributesTypeFor(const TgaSource& source, const AlphaRuling& ruling, bool alphaWritten, bool fourthByteKept) {
  if (alphaWritten) return 3;
  const int type = source.alphaFacts().attributesType;
  // A source of type 1 whose fourth bytes are kept but not taken as alpha gives 2; a source
  // without an extension area has type -1 and gives 0.
  if (fourthByteKept && ruling.kind == TGAHOST_ALPHA_NONE && (type == 1 || type == 2)) return 2;
  return 0;
}

}  // namespace tgahost
