/*
 * Passes accounts to the JSON layer, which works from the Record descriptions in the header.
 */
#include "records/account.hpp"

namespace tw {

void serialize_account(std::string& out, const Account& account) { json::write(out, account); }

json::JsonResult<std::vector<Account>> parse_account_list(std::string_view bytes) {
  return json::parse<std::vector<Account>>(bytes);
}

}  // namespace tw
