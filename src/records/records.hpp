#pragma once
// Every record of the program with its JSON forms. Writers append compact
// JSON; whole-text entry points read one data file; IPC arguments decode
// through json::decode_command_arg<T>.

#include "records/account.hpp"
#include "records/attachment.hpp"
#include "records/bulk_action.hpp"
#include "records/contact.hpp"
#include "records/detail.hpp"
#include "records/draft.hpp"
#include "records/error.hpp"
#include "records/events.hpp"
#include "records/folder.hpp"
#include "records/message.hpp"
#include "records/settings.hpp"
