// Text quoted for the configuration files stereq writes, so that a value
// can never end its field (see StereqQuoteText).
#pragma once

#include <string>

// Throws std::runtime_error for a NUL or bytes that are not UTF-8.
std::string QuotedForConfiguration(const std::string& text);
