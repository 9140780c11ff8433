/*
 * One list records which variables this process set, so that dropping them later spares those the
 * user set.
 */
#include "platform/web_process_env.hpp"

namespace tw {
namespace {

std::vector<std::string_view> variables_set;

}  // namespace

void set_web_process_environment() { set_unless_present(WEB_PROCESS_SETTINGS, variables_set); }

const std::vector<std::string_view>& web_process_variables_set() { return variables_set; }

void drop_web_process_environment() { unset_made(variables_set); }

}  // namespace tw
