// SPDX-License-Identifier: MIT
// The alpha decision for a TGA file being read, in one place: the rules of
// AlphaRules.h over the source's trailer, header and (where the rules ask)
// pixels, and what the rows handed out then do with the stored alpha.
#pragma once

#include "AlphaRules.h"
#include "Messages.h"
#include "Source.h"

namespace tgahost {

// The ruling for the file as it stands (TGAHOST_ALPHA_AUTO), reading its
// pixels once when the rules depend on whether every alpha is 0 (pixels that
// cannot be read leave the ruling to the header: the read that wants them
// then fails with its own message).
Status decideAlpha(TgaSource& source, AlphaRuling& ruling);

// Sets up `source` to be read with `mode` (TgaHostAlphaMode) and gives the
// ruling its rows then follow. `forTga`: the output is a TGA file, which
// keeps the stored bytes of an alpha that is not taken (rather than making
// them opaque). `decided`: the ruling for TGAHOST_ALPHA_AUTO, made before for
// the same file (a reader decides once); null: decided here.
Status prepareAlpha(TgaSource& source, int mode, bool forTga, AlphaRuling& ruling,
                    const AlphaRuling* decided = nullptr);

// The attributes type a TGA file made from such a source carries: 3 when it
// has alpha, 2 when its fourth bytes are the source's, kept but said
// undefined there, else 0.
int attributesTypeFor(const TgaSource& source, const AlphaRuling& ruling, bool alphaWritten, bool fourthByteKept);

}  // namespace tgahost
