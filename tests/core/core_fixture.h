// Each test of the core runs in a directory of its own: the fault log
// ("error.lst"), monitor.ini and the transfer file are files of the working
// directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "monitor/core/control.h"
#include "monitor/core/xdata.h"
#include "tests/core/fake_link.h"

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::current_path();
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() /
           ("monitor_core_" + std::to_string(random()) + "_" + std::to_string(random()));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    control_.reset();
    xdata_.reset();
    std::filesystem::current_path(home_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  static void write(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }
  static std::string read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A text file as its lines read, whichever line ends the C library wrote.
  static std::string read_text(const std::string& name) {
    std::string text = read(name);
    std::erase(text, '\r');
    return text;
  }
  static std::string fault_log() { return read_text("error.lst"); }
  static bool logged(const std::string& message) {
    return fault_log().find("\t" + message + "\n") != std::string::npos;
  }

  // The exchange and the controller (with that monitor.ini, or none) over the fake link, connected as after
  // the command-line check (wait level 0).
  Control& make(const std::string& ini = "") {
    std::error_code ignored;
    std::filesystem::remove("monitor.ini", ignored);
    if (!ini.empty()) write("monitor.ini", ini);
    control_.reset();
    xdata_ = std::make_unique<Xdata>(link_);
    link_.attach(xdata_.get());
    xdata_->connect_window();
    control_ = std::make_unique<Control>(0, *xdata_);
    char program[] = "monitor_cv.exe", topic[] = "topic", unused[] = "x";
    char* argv[] = {program, topic, unused, nullptr};
    control_->connect(3, argv);
    return *control_;
  }
  Xdata& xdata() { return *xdata_; }
  Control& control() { return *control_; }

  FakeLink link_;
  std::unique_ptr<Xdata> xdata_;
  std::unique_ptr<Control> control_;

 private:
  std::filesystem::path home_;
  std::filesystem::path dir_;
};
