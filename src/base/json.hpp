// base/json.hpp
//
// Everything JSON in one include: the value (base/json_value.hpp), the reader that matches
// Python's json.loads (base/json_reader.hpp) and the writer that matches json.dumps
// (base/json_writer.hpp).
#pragma once
#include "base/json_reader.hpp"
#include "base/json_value.hpp"
#include "base/json_writer.hpp"
