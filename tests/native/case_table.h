// The rows of a case table in tests/cases/, which the native tests and the
// Wine modules both read (tests/wine/case_table.py reads the same format),
// so that a row added there reaches both.
//
// Format: lines starting with '#' and blank lines are skipped; the first
// other line names the columns; each further line is a row. Fields are
// separated by blanks; a field is a bare word or a text in double quotes,
// where \" \\ \t \r \n and \xHH (a byte) are escaped. A table with a
// column "on" says where each row holds: both, posix or windows.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace case_table {

struct row {
  std::map<std::string, std::string> fields;
  int line = 0;

  const std::string& operator[](const std::string& column) const {
    const auto found = fields.find(column);
    if (found == fields.end()) {
      std::fprintf(stderr, "case table: no column %s\n", column.c_str());
      std::abort();
    }
    return found->second;
  }
  bool yes(const std::string& column) const { return (*this)[column] == "yes"; }
};

inline void fail(const std::string& where, const std::string& what) {
  std::fprintf(stderr, "case table %s: %s\n", where.c_str(), what.c_str());
  std::abort();
}

inline std::vector<std::string> fields_of(const std::string& line, const std::string& where) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    std::string field;
    if (line[i] != '"') {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') field += line[i++];
      fields.push_back(field);
      continue;
    }
    for (++i;; ++i) {
      if (i >= line.size()) fail(where, "unclosed quote");
      const char c = line[i];
      if (c == '"') break;
      if (c != '\\') {
        field += c;
        continue;
      }
      if (++i >= line.size()) fail(where, "escape at the end");
      switch (line[i]) {
        case 't': field += '\t'; break;
        case 'r': field += '\r'; break;
        case 'n': field += '\n'; break;
        case 'x':
          if (i + 2 >= line.size()) fail(where, "short \\x escape");
          field += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
          i += 2;
          break;
        default: field += line[i];
      }
    }
    ++i;
    fields.push_back(field);
  }
  return fields;
}

// This build's platform, as the column "on" names it.
#ifdef _WIN32
constexpr const char* platform = "windows";
#else
constexpr const char* platform = "posix";
#endif

// The rows of tests/cases/<name>.txt that hold on this platform.
inline std::vector<row> read(const std::string& name) {
  const std::string path = std::string(SOURCE_DIR) + "/tests/cases/" + name + ".txt";
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path, "cannot be read");
  std::vector<std::string> columns;
  std::vector<row> rows;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
    const std::string where = path + ":" + std::to_string(number);
    const std::vector<std::string> fields = fields_of(line, where);
    if (columns.empty()) {
      columns = fields;
      continue;
    }
    if (fields.size() != columns.size()) fail(where, "not one field a column");
    row r;
    r.line = number;
    for (std::size_t i = 0; i < columns.size(); ++i) r.fields[columns[i]] = fields[i];
    const auto on = r.fields.find("on");
    if (on != r.fields.end() && on->second != "both" && on->second != platform) continue;
    rows.push_back(r);
  }
  if (rows.empty()) fail(path, "no rows");
  return rows;
}

}  // namespace case_table
