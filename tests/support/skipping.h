// Skipping a test whose tool or privilege is missing, except where it must run.
#ifndef DOUBLE_THRESHOLD_TESTS_SKIPPING_H
#define DOUBLE_THRESHOLD_TESTS_SKIPPING_H

#include <gtest/gtest.h>

#include <cstdlib>

// Skips the current test with reason; fails it instead when the environment variable required
// is set, as CI sets it (DT_TOOLS_REQUIRED, DT_TERMINAL_TESTS_REQUIRED,
// DT_PRIVILEGED_TESTS_REQUIRED). Use inside a test body or SetUp.
#define SKIP_UNLESS_REQUIRED(required, reason)           \
    do {                                                 \
        if (std::getenv(required) != nullptr) {          \
            FAIL() << reason << " (" << required << ")"; \
        }                                                \
        GTEST_SKIP() << reason;                          \
    } while (0)

#endif
