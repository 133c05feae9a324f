// The name generator of parameterised tests whose cases carry a readable `name`.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace chunkveil_testing {

// Names each instance after its case's `name` member (letters and digits only, as GoogleTest
// requires).
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param_info) const {
    return std::string(param_info.param.name);
  }
};

}  // namespace chunkveil_testing
