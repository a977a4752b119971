// Reads back what our tools write as JSON lines (tools/json_text.h): the
// update server's log and the stand-in's records.
#pragma once

#include <string>

// The JSON string field key of one line of the server's log (or of a
// stand-in's record), with \u00XX turned back into its byte.
inline std::string json_field(const std::string& line, const std::string& key) {
  const std::string head = "\"" + key + "\": ";
  std::size_t at = line.find(head);
  if (at == std::string::npos) return {};
  at += head.size();
  if (at >= line.size() || line[at] != '"') return {};
  std::string value;
  for (std::size_t i = at + 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') return value;
    if (c == '\\' && i + 1 < line.size()) {
      c = line[++i];
      if (c == 'u' && i + 4 < line.size()) {
        value += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16) & 0xFF);
        i += 4;
        continue;
      }
      if (c == 'n') c = '\n';
      if (c == 'r') c = '\r';
      if (c == 't') c = '\t';
    }
    value += c;
  }
  return value;
}
