#pragma once
// `EXPECT_TRUE(held(call()))`: a result that failed fails the check with its reason.
#include <gtest/gtest.h>

#include "common/result.h"

namespace qx::test {

template <class T>
::testing::AssertionResult held(const Result<T>& result) {
    if (result) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed: " << result.error();
}

}  // namespace qx::test
