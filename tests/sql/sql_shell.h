// What the tests of the SQL module share: the stock sqlite3 shell with the built extension
// loaded, dbftool runs, people tables made by dbftool, and python3-dbfread's reading of them in
// SQLite's terms.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixtures/peer_readers.h"
#include "fixtures/run_command.h"
#include "fixtures/temp_dir.h"

namespace sql_testing {

using namespace testing_support;
using nlohmann::json;

inline bool ShellInstalled() {
  static const bool installed = RunCommand("sqlite3 -version").exitCode == 0;
  return installed;
}

#define REQUIRE_SHELL() \
  if (!ShellInstalled()) GTEST_SKIP() << "the sqlite3 shell is not installed"

// A sanitizer build's module needs the sanitizer runtimes loaded first into the shell, which
// was built without them.
inline std::string ShellPrefix() {
#if defined(__SANITIZE_ADDRESS__)
  static const std::string prefix = [] {
    const auto library = [](const char* name) {
      std::string path = RunCommand(std::string("g++ -print-file-name=") + name).output;
      path.erase(path.find_last_not_of("\n") + 1);
      return path;
    };
    return "LD_PRELOAD=" + ShellQuote(library("libasan.so") + " " + library("libubsan.so")) +
           " ASAN_OPTIONS=detect_leaks=0 ";
  }();
  return prefix;
#else
  return "";
#endif
}

// Runs SQL in the sqlite3 shell, in dir, with the module loaded and the virtual table `t`
// made with the arguments given; results as JSON.
inline CommandResult Sql(const TempDir& dir, const std::string& arguments, const std::string& sql) {
  const std::string create = "CREATE VIRTUAL TABLE t USING dbf(" + arguments + ")";
  return RunCommand("cd " + ShellQuote(dir.path().string()) + " && " + ShellPrefix() +
                    "sqlite3 -bail -json :memory: -cmd " +
                    ShellQuote(std::string(".load ") + DBF_SQL_MODULE) + " -cmd " +
                    ShellQuote(create) + " " + ShellQuote(sql));
}

inline json Rows(const CommandResult& result) {
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  return result.output.empty() ? json::array() : json::parse(result.output);
}

inline CommandResult Tool(const TempDir& dir, const std::string& arguments) {
  return RunCommand("cd " + ShellQuote(dir.path().string()) + " && " + ShellQuote(DbfTool()) + " " +
                    arguments);
}

inline void MustRun(const TempDir& dir, const std::string& arguments) {
  const CommandResult result = Tool(dir, arguments);
  ASSERT_EQ(result.exitCode, 0) << arguments << "\n" << result.errors;
}

// A table made by dbftool: fields, CSV records (header row first) and tags "NAME:EXPR[:opts]".
struct TableRecipe {
  std::string level;
  std::string codePage;
  std::string fields;
  std::string csv;
  std::vector<std::string> tags;
};

inline void MakeTable(const TempDir& dir, const std::string& file, const TableRecipe& recipe) {
  MustRun(dir, "create " + file + " --level " + recipe.level + " --codepage " + recipe.codePage +
                   " " + recipe.fields);
  WriteFileBytes(dir.File("input.csv"), recipe.csv);
  MustRun(dir, "append " + file + " --from input.csv");
  for (const std::string& tag : recipe.tags) MustRun(dir, "index create " + file + " " + tag);
}

// Records with the cases that go wrong first: letters of the code page, mixed case, blanks
// (NULL in SQL), equal keys, negative numbers, empty dates, memos of several lines.
inline std::string PeopleCsv(bool cyrillic) {
  const std::vector<std::string> latin = {"abc",   "Abd", "ABE", "b",      "Maria",
                                          "maria", "Zed", "",    "o'Neil", "abc"};
  const std::vector<std::string> cyr = {"Иванов", "иванов", "Петров", "Ёлкин", "Яна", "абв"};
  std::string csv = "NAME,AGE,PRICE,BORN,OK,NOTES\n";
  int k = 0;
  auto add = [&](const std::string& name) {
    ++k;
    const std::string age = k % 7 == 0 ? "" : std::to_string((k * 37) % 90 - 20);
    const std::string price =
        k % 5 == 0 ? "" : std::to_string(k * 3) + "." + std::to_string(k % 10) + "5";
    const std::string born = k % 6 == 0
                                 ? ""
                                 : std::to_string(1950 + (k * 13) % 60) + "-0" +
                                       std::to_string(1 + k % 9) + "-1" + std::to_string(k % 10);
    const std::string ok = k % 4 == 0 ? "" : (k % 3 ? "true" : "false");
    const std::string notes =
        k % 3 == 0 ? "" : "\"" + name + " line 1\nline 2, " + std::to_string(k) + "\"";
    csv += name + "," + age + "," + price + "," + born + "," + ok + "," + notes + "\n";
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& name : latin) add(name);
    if (cyrillic)
      for (const auto& name : cyr) add(name);
  }
  return csv;
}

inline const char* const kPeopleFields = "NAME:C:12 AGE:N:5 PRICE:N:9:2 BORN:D OK:L NOTES:M";

// dbfread's reading in SQLite's terms: logicals 0/1, empty values NULL. dbfread takes a dBase
// IV memo's stored length, which counts the block's 8-byte header, for the text's and reads 8
// bytes past it: text ending in blanks is taken without them (none of the texts here has any).
inline json PeerRows(const TempDir& dir, const std::string& file) {
  const std::string text = DbfreadRecordsJson(dir.File(file));
  if (text.empty()) return json();
  json rows = json::parse(text);
  for (json& row : rows) {
    for (auto& [field, value] : row.items()) {
      if (value.is_boolean()) value = value.get<bool>() ? 1 : 0;
      if (value.is_string()) {
        std::string trimmed = value.get<std::string>();
        trimmed.erase(trimmed.find_last_not_of(' ') + 1);
        value = trimmed;
        if (trimmed.empty()) value = nullptr;
      }
    }
  }
  return rows;
}

}  // namespace sql_testing
