// Reading a statement text: its lines, and its ":name" parameter references outside quotes and
// comments, which the engines need rewritten into their own placeholders.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale {

// The lines of a text split at CR LF, LF or CR; a final line break adds no empty line.
std::vector<std::string> SplitLines(std::string_view Text);

// The names of the parameter references, in order of appearance (a name used twice appears
// twice). Quoted texts ('...', "..."), "--" line comments and "/* */" comments are skipped,
// and "::" (a type cast) is not a reference.
std::vector<std::string> ParamNames(std::string_view SQL);

// True when Name can stand unquoted in a statement as a table or column name: letters (A-Z,
// a-z and the Latin-1 letters), digits, "_" and "$", not starting with a digit, with "." only
// between two such parts (a schema-qualified name). Names read from files go through it before
// they reach a statement.
bool IsPlainSqlName(std::string_view Name);

// The text with the n-th reference (from 1) replaced by Placeholder(n).
std::string ReplaceParams(std::string_view SQL, const std::function<std::string(int)>& Placeholder);

}  // namespace norvale
