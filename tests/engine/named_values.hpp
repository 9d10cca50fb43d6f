// Tables of named 16-bit results for the ML-KEM arithmetic tests: each row
// a value computed by the engine, the value it must be, and a name for the
// failure message.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

namespace velora::testing {

struct NamedValue {
    const char* what;
    std::uint16_t got;
    std::uint16_t want;
};

// One EXPECT_EQ per row; a failure names its row.
inline void expect_values(std::initializer_list<NamedValue> rows) {
    for (const NamedValue& row : rows) EXPECT_EQ(row.got, row.want) << row.what;
}

}  // namespace velora::testing
