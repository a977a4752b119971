// Automatic proxy detection and proxy configuration scripts, through
// WinHTTP. A file of its own: winhttp.h and wininet.h cannot be included
// together.
#pragma once

#include <string>

enum class proxy_script_result { unknown, direct, proxy };

// What automatic detection (detect) or the script at script_url (when not
// empty) says for url: unknown when neither gives an answer (nothing
// detected, the script missing or failing: the static settings apply then,
// and list and bypass are left as they are), direct, or proxy with its
// server list and bypass list, in the Internet settings' form, in list and
// bypass. Detection that fails once is not tried again in this
// process: on a network without it, each try would cost seconds. Any
// thread; blocks while the script is fetched and run.
proxy_script_result proxy_from_script(const std::string& url, bool detect,
                                      const std::string& script_url, std::string& list,
                                      std::string& bypass);
