// Sixteen elements of the sample setup that the unit measures, each on a channel of its
// own: read together they make one request of 16 letters.
#pragma once

#include <iterator>

namespace bench {

constexpr const char* kChannelElements[][2] = {
    {"PLOTWEIGHT", "CURWEIGHT"},       {"PLOTWEIGHT", "CURVOLTS"},
    {"PLOTWEIGHT", "TOTALWEIGHT"},     {"PLOTWEIGHT", "UNCOMPWEIGHT"},
    {"PLOTWEIGHT", "QUARTERWEIGHT"},   {"PLOTWEIGHT", "QUARTERVOLTS"},
    {"TESTWEIGHT", "CURWEIGHT"},       {"TESTWEIGHT", "CURVOLTS"},
    {"SLOPESENSOR", "SMSENSORWEIGHT"}, {"SLOPESENSOR", "SMSENSORVOLTS"},
    {"SLOPESENSOR", "SMZEROWEIGHT"},   {"SLOPESENSOR", "SMFACTOR"},
    {"MOISTURESENSOR", "MOISTURE"},    {"MOISTURESENSOR", "MOISTVOLTS"},
    {"MOISTURESENSOR", "ABSMOIST"},    {"MOISTURESENSOR", "EMTEMP"},
};
constexpr int kChannelElementCount = static_cast<int>(std::size(kChannelElements));

}  // namespace bench
