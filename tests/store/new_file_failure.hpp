#pragma once
// A full disk or a read-only data folder for the guard's lifetime: every new
// data file fails with the given error number, as its creation would there.

#include "store/atomic_file.hpp"

namespace tw::testing {

class NewFilesFail {
 public:
  explicit NewFilesFail(int os_code) { set_new_file_failure_for_tests(os_code); }
  ~NewFilesFail() { set_new_file_failure_for_tests(0); }
  NewFilesFail(const NewFilesFail&) = delete;
  NewFilesFail& operator=(const NewFilesFail&) = delete;
};

}  // namespace tw::testing
