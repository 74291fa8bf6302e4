// hook over the native run: 16-bit Windows, the DPMI host and the emulated
// PC, each test in a working directory of its own (error.lst, the message
// log) with fixed clocks, and a scripted user interface.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include "hook/ddecomms.h"
#include "hook/dorvhook.h"
#include "hook/xdata.h"
#include "hook/zdpmi.h"
#include "platform/dpmi/host.h"
#include "platform/dpmi/pc_real_mode.h"
#include "platform/dpmi/remote_real_mode.h"
#include "platform/dpmi/remote_server.h"
#include "platform/win16/pc_task.h"
#include "platform/win16/win16.h"
#include "tests/dos/dos_fixture.h"
#include "tests/hook/client.h"
#include "tests/util/support.h"
#include "util/format.h"
#include "util/trace.h"

namespace hooktest {

namespace fs = std::filesystem;

inline std::tm log_time() {
  std::tm t = testutil::fixed_time();
  t.tm_sec = 9;
  return t;
}

// The PC's next slice when it runs in the server.
class RemoteSlice final : public win16::Idle {
 public:
  explicit RemoteSlice(dpmi::RemoteRealMode& real) : real_(real) {}
  bool step() override { return real_.run(2000); }

 private:
  dpmi::RemoteRealMode& real_;
};

class HookTest : public dostest::DosTest {
 protected:
  void SetUp() override {
    directory_.enter();
    DosTest::SetUp();
    set_fault_clock(testutil::fixed_time);
    set_log_clock(log_time);
  }

  void TearDown() override {
    finish_remote();
    hook_use_windows(nullptr);
    zdpmi_use_host(nullptr);
    ddecomms_reset();
    xdata_reset();
    trace_reset();
    set_fault_clock(nullptr);
    directory_.leave();
  }

  // The PC, the host and Windows, made on first use: the PC first, so a
  // test can make programs resident before hook connects.
  dpmi::Host& host() {
    if (!host_ && remote_) {
      serve();
      remote_real_ = std::make_unique<dpmi::RemoteRealMode>(port_);
      remote_real_->on_broken([this] {
        if (drop_expected_) return hook_machine_lost();
        ADD_FAILURE() << "the connection to the PC broke";
      });
    } else if (!host_) {
      real_ = std::make_unique<dpmi::PcRealMode>(pc());
    }
    if (!host_) {
      dpmi::HostConfig c;
      c.on_violation = [](const std::string& text) { ADD_FAILURE() << "access violation: " << text; };
      host_ = remote_real_ ? std::make_unique<dpmi::Host>(*remote_real_, c)
                           : std::make_unique<dpmi::Host>(*real_, c);
      zdpmi_use_host(host_.get());
    }
    return *host_;
  }

  win16::System& sys() {
    if (!sys_) {
      host();
      win16::SystemConfig c;
      c.exec = [this](const std::string& line, uint16_t) {
        return remote_real_ ? remote_real_->exec(line) : win16::exec_on_pc(pc(), line);
      };
      c.on_standstill = [this](const std::string& why) {
        if (!standstill_expected_) ADD_FAILURE() << why;
      };
      sys_ = std::make_unique<win16::System>(c);
      if (remote_real_) {
        remote_slice_ = std::make_unique<RemoteSlice>(*remote_real_);
        sys_->add_idle(*remote_slice_);
      } else {
        slice_ = std::make_unique<win16::PcSlice>(pc(), 2000);
        sys_->add_idle(*slice_);
      }
      hook_use_windows(sys_.get());
      client_ = std::make_unique<ScriptedClient>(*sys_);
      sys_->add_idle(*client_);
    }
    return *sys_;
  }

  ScriptedClient& client() {
    sys();
    return *client_;
  }

  // The PC's server, on a thread of its own; the test's own looks at the
  // PC only once the client has gone and the server ended.
  void serve() {
    int listener = dpmi::wire::listen_local(port_);
    ASSERT_GE(listener, 0);
    pc();
    server_ = std::thread([this, listener] {
      dpmi::wire::Link listening(listener);
      int fd = dpmi::wire::accept_one(listener, 10'000);
      if (fd < 0) return;
      server_fd_ = fd;
      dpmi::wire::Link link(fd);
      dpmi::RemoteServer server(pc(), link);
      if (!server.serve()) ADD_FAILURE() << "the server ended: " << server.why();
    });
  }

  // Closes the connection and waits for the server to end.
  void finish_remote() {
    if (!remote_real_) return;
    zdpmi_use_host(nullptr);
    host_.reset();
    remote_real_.reset();
    if (server_.joinable()) server_.join();
  }

  // hook's command line: the program's name, the DOS command line, the topic.
  int hook(std::vector<std::string> args) {
    sys();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return hook_main(0x1000, 0, int(args.size()), argv.data());
  }

  // hook's window alone, as hook_main makes it: it connects when created.
  win16::HWND open_hook(const std::string& topic) {
    win16::WNDCLASS wc;
    wc.name = "DDEClass";
    wc.proc = DDEMESSAGEHANDLER;
    EXPECT_NE(sys().RegisterClass(wc), 0);
    set_dde_topic(topic.c_str());
    return sys().CreateWindow("DDEClass", "DDE");
  }

  // Dispatches what is queued now, running nothing else.
  void dispatch_queued() {
    win16::MSG msg;
    while (sys().queued() > 0 && sys().GetMessage(msg)) sys().DispatchMessage(msg);
  }

  void install_exchange() {
    run("dorvxchg.com");
    ASSERT_EQ(exit_code(), 0x300) << console_;
  }

  std::string file(const std::string& name) { return testutil::read_file(name); }

  // A record of the 16-bit layout, as error.lst holds it.
  static std::string record(const std::string& source, int line, const std::string& message) {
    return "\n" + std::string(testutil::kFixedTimeText) + "\n\t" + source + "\t" +
           std::to_string(line) + "\n\n\t" + message;
  }

  dostest::TestDirectory directory_;
  std::unique_ptr<dpmi::PcRealMode> real_;
  std::unique_ptr<dpmi::Host> host_;
  std::unique_ptr<win16::System> sys_;
  std::unique_ptr<win16::PcSlice> slice_;
  std::unique_ptr<ScriptedClient> client_;
  bool standstill_expected_ = false;
  bool remote_ = false;
  bool drop_expected_ = false;
  std::atomic<int> server_fd_{-1};
  uint16_t port_ = 0;
  std::thread server_;
  std::unique_ptr<dpmi::RemoteRealMode> remote_real_;
  std::unique_ptr<RemoteSlice> remote_slice_;
};

}  // namespace hooktest
