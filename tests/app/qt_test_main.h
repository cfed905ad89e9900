// Registry of the Qt test classes of the app test program: each test file registers its class
// with APP_TEST(Class); the program runs the class named on its command line, or all of them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

namespace apptest {

struct RegisteredTest {
  std::string name;
  std::function<std::unique_ptr<QObject>()> make;
};

std::vector<RegisteredTest>& RegisteredTests();

struct TestRegistration {
  TestRegistration(const char* name, std::function<std::unique_ptr<QObject>()> make) {
    RegisteredTests().push_back({name, std::move(make)});
  }
};

// Where tests leave files for a person to look at (the build directory).
std::string OutputDir();

}  // namespace apptest

#define APP_TEST(Class)                                       \
  static const apptest::TestRegistration registration##Class( \
      #Class, [] { return std::unique_ptr<QObject>(std::make_unique<Class>().release()); })
