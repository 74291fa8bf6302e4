// Borland name unmangler: qualified names, operators and parameter types
// encoded into the names of the debugging information (@Class@member$qv).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Display name of an encoded name; mode 1 adds the parameter list.
std::string bor_unmangle_ident(std::string_view name, int mode);

// Class path at pos ("@Outer@Inner@...") to "Outer::Inner". pos is left at
// the start of the last segment examined (the member part of a function name).
std::string bor_unmangle_class(std::string_view text, std::size_t& pos);
// Convenience form for a whole class path.
std::string bor_unmangle_class(std::string_view text);

// A template segment "%name$<kind><arg>...%" to "name<args>".
std::string bor_unmangle_template(std::string_view segment);

// Operator code at pos (up to the next '$', which is consumed).
std::string bor_unmangle_operator(std::string_view own, std::string_view text,
                                  std::size_t& pos);

// Parameter types at pos in parentheses; nothing when no type follows.
std::optional<std::string> bor_unmangle_params(std::string_view text,
                                               std::size_t& pos);

// One type at pos; pos advances past it.
std::string bor_unmangle_type(std::string_view text, std::size_t& pos);
