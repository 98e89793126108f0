#pragma once
#include <string>
#include <vector>

// The settings table of config/settings_keys.cpp in the forms the documents hold it in, one
// string a line without its line end.

// A Markdown table: Key, Default, Accepted, Meaning.
std::vector<std::string> RenderMarkdownSettings();
// One .TP entry per key, for a manual page.
std::vector<std::string> RenderRoffSettings();
// Each key at its default, after a comment with its meaning and accepted values: the body of
// an example settings file.
std::vector<std::string> RenderIniSettings();
