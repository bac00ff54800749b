#pragma once
// Helpers shared by the model tests.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/platform_error.h"
#include "platform/platform_json.h"

// Expects `statement` to throw EQdatError carrying exactly `message`.
#define MODEL_EXPECT_THROW_MSG(statement, message)                                  \
    do {                                                                            \
        try {                                                                       \
            statement;                                                              \
            ADD_FAILURE() << "no EQdatError from: " #statement;                     \
        } catch (const qdat::EQdatError& error_) {                                  \
            EXPECT_EQ(std::string(error_.what()), std::string(message));            \
        }                                                                           \
    } while (false)

namespace modeltest {

// Parses a JSON text the test is known to hold valid; a bad fixture fails the test.
inline qdat::TJSONValue json(std::string_view text) {
    auto value = qdat::TJSONValue::parse(text);
    if (!value) {
        ADD_FAILURE() << "fixture does not parse: " << text;
        return qdat::TJSONValue();
    }
    return std::move(*value);
}

}  // namespace modeltest
