// The decimal mark of a text configuration, decided once for the whole file
// from the numbers of its Preamp and Filter lines: a number whose separator
// can only be a decimal mark ("3.00", "0,7", "1.5e3", a value that grouped
// would be 1000 or more where no field takes that: gains, Q, bandwidths,
// slopes, coefficients) or only a thousands separator ("1.234,5",
// "1,234,567") settles it. A file that settles it both ways is refused, and
// so is a frequency of a filter switched on whose separator stays undecided
// ("Fc 12.500 Hz" in a file of whole numbers: 12.5 Hz or 12500 Hz).
#pragma once

#include <string>
#include <string_view>

// Collects the evidence of one line's value (after the key's colon).
struct DecimalEvidence {
    std::string pointAt, commaAt;        // "file:line 'word'" of the first decisive number each way
    std::string undecidedAt, undecided;  // the first frequency left undecided, and its word
    void Add(std::string_view value, const std::string& where);
    // '.' or ','; throws for a contradiction or an undecided frequency.
    char Decide() const;
};

// value with every number in the plain form the scanner reads: the
// thousands separator removed where the groups are well formed (three
// digits each after the first), the decimal mark made a period. Numbers
// that are not well formed are left as they are, for the scanner to refuse.
std::string PlainNumbers(std::string_view value, char mark);
