// maps/trigram_views.hpp
//
// The tables in the word-match index file that record which card revisions the assistant
// already saw in a chat, and which tool results were already read for it. Only their creation
// lives here so far; the index's own tables and its connection live in maps/trigrams.hpp.
#pragma once

#include "core/store/sqlite_db.hpp"

namespace maps::trigram_views {

// Creates `viewed`, `observed_tools`, `view_epoch` and `view_parser` where they are missing,
// leaving existing tables (and their columns) as they are. Throws core::sqlite::Error.
void setup(core::sqlite::Connection& con);

}  // namespace maps::trigram_views
