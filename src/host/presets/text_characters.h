// What each character of a preset file is, decided once for the whole text
// before any reader looks at a value, so that every reader (line formats and
// structured ones alike) sees the same thing:
//  - line ends: LF, CRLF and a lone CR each become LF; Unicode's line and
//    paragraph separators and NEL are refused (not line ends read here);
//  - spaces of every width (no-break, narrow, ideographic, ...: Unicode's
//    space separators) become a plain space;
//  - invisible formatting characters (zero-width space and joiners, word
//    joiner, soft hyphen, a byte-order mark inside the text, variation
//    selectors, tags, fillers) are removed, and one note says where;
//  - characters that change how a line is shown (bidirectional marks,
//    embeddings, overrides, isolates; interlinear annotations) and visible
//    format marks are refused with their place, as are control characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The text (well-formed UTF-8) settled as above; throws naming
// "name:line" and the column. Notes of removed characters go to *notes.
std::string SettleCharacters(std::string_view text, const std::string& name, std::vector<std::string>* notes);
