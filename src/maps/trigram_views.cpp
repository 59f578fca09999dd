// maps/trigram_views.cpp
#include "maps/trigram_views.hpp"

namespace maps::trigram_views {

// Creates four view-tracking tables with IF NOT EXISTS, so connect() can repeat it on an index
// already in use; a column added here does not reach a table that exists.
void setup(core::sqlite::Connection& con) {
  con.execute_script(
      "CREATE TABLE IF NOT EXISTS viewed (session TEXT, id TEXT, revision TEXT, at REAL, "
      "PRIMARY KEY (session, id, revision));\n"
      "CREATE TABLE IF NOT EXISTS observed_tools (session TEXT, call TEXT, at REAL, PRIMARY KEY (session, call));\n"
      "CREATE TABLE IF NOT EXISTS view_epoch (session TEXT PRIMARY KEY, since REAL, marker TEXT);\n"
      "CREATE TABLE IF NOT EXISTS view_parser (session TEXT PRIMARY KEY, version TEXT);\n");
}

}  // namespace maps::trigram_views
