// What the tests of the row readers and writers share: the fixture with its data bank, the rows
// dumped straight from it, gmock's matchers, the fault switches and the library's names.
// A test brings them in with `using namespace ztest::row_tests;`.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fixture.h"
#include "support/reading_rows.h"
#include "support/rows.h"

namespace ztest::row_tests {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Call = VORLAN_PC_DATABASE::fault::Call;
namespace fault = VORLAN_PC_DATABASE::fault;
using namespace zandrel;
using ztest::utf8;

}  // namespace ztest::row_tests
