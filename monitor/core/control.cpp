/*
 * Sets up the debugger's controller and connects it to the user interface. The constructor works
 * in stages: it reads monitor.ini into option words and table sizes, makes the program model from
 * these sizes, and then makes the Monitor with its two adapters, which the destructor takes down
 * first. initialise opens the connection through Xdata and waits until a command has named a
 * program or ended the session. Replies, questions and informations go out through the same Xdata.
 * The CoreUplink methods at the end hand the model's callbacks to the controller's reporters or to
 * the event layer.
 */
#include "monitor/core/control.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "monitor/core/dataview.h"
#include "monitor/core/events.h"
#include "monitor/core/followed.h"
#include "monitor/core/monitor.h"
#include "monitor/core/filter/sets.h"
#include "monitor/core/objects.h"
#include "monitor/core/vocab.h"
#include "monitor/inferior/exeinfo.h"
#include "monitor/inferior/ntinfer.h"
#include "monitor/model/hidden.h"
#include "monitor/model/model.h"
#include "monitor/model/namefilter.h"
#include "monitor/reader/reader.h"
#include "util/format.h"
#include "util/futil.h"
#include "util/zfile.h"

namespace {

// Fault records of this source.
constexpr const char* kFaultSource = "control";
constexpr FaultRecord kFaultArgc{176, "argc == %d"};
constexpr FaultRecord kFaultTransferFile{203, "transfer file is %s"};
constexpr FaultRecord kFaultPeerLost{1296, "the user interface has gone (state %d): run terminated"};
constexpr FaultRecord kFaultOutOfMemory{1288, "New failed allocating: Out of memory: run terminated"};

// Heap held back from construction on and freed by out_of_memory, so that the last message has
// something to allocate from.
constexpr size_t kReserveBytes = 5000;
constexpr int kStressMessages = 10000;
constexpr size_t kStressPadding = 25000;

}  // namespace

// Incremental loading is switched on here whatever mode holds, so only "off" in monitor.ini turns
// it off during construction. The message_kind entry starts as null and is filled as soon as the
// filter sets, which own that word, exist.
Control::Control(int mode, Xdata& xdata)
    : xdata_(xdata),
      options_(new uint32_t(static_cast<uint32_t>(mode) | kOptIncrementalLoading)),
      hidden_classes_(std::make_unique<HiddenTable>()),
      hidden_objects_(std::make_unique<HiddenTable>()),
      words_{&own_event_format_, &own_data_format_, &own_class_table_,
             &own_monitor_,      nullptr,            &own_observer_} {
  xdata_.set_controller(this);
  events_ = std::make_unique<EventManager>(xdata_, options_.get(), &excluded_warnings_);
  dataviews_ = std::make_unique<DataviewRegistry>(dataview_ids_);
  filter_host_ = std::make_unique<ControlFilterHost>(*this);
  filters_ = std::make_unique<FilterSets>(*filter_host_, words_.monitor);
  words_.message_kind = filters_->kinds().word();
  // The reader may have made the list already, to install its own reader.
  if (exeinfos == nullptr) {
    // own_exeinfos_ stays null when a list exists already. The destructor relies on this to tell
    // its own list from one that somebody else installed.
    own_exeinfos_ = std::make_unique<ExeinfoList>();
    exeinfos = own_exeinfos_.get();
  }
  exeinfos->set_host(&exeinfo_host_);
  state_ = kStateConstructed;
  read_configuration();
  // After monitor.ini, whose sizes the tables take.
  make_model();
  // The run and view adapters are made from *monitor_, so they must not outlive it.
  monitor_ = std::make_unique<Monitor>(*this);
  monitor_run_ = followed_run_of(*monitor_);
  monitor_views_ = view_host_of(*monitor_, *this);
  if (!reserve_) reserve_.reset(new char[kReserveBytes]);
}

// The option word goes in by its address, so a bit switched later through add_options or
// clear_options changes the very word the model was given. The table sizes go in as plain numbers,
// which is why monitor.ini has to be read before this call.
void Control::make_model() {
  ModelSettings settings;
  settings.options = options_.get();
  settings.nfunctions = sizes_.nfunctions;
  settings.breakpoint_buckets = sizes_.breakpoint_buckets;
  settings.nmodules = static_cast<int32_t>(sizes_.nmodules);
  settings.nclasses = static_cast<int32_t>(sizes_.nclasses);
  settings.nglobals = static_cast<int32_t>(sizes_.nglobals);
  settings.nconsts = static_cast<int32_t>(sizes_.nconsts);
  settings.pdb_build = reader_build().pdb_build;
  ModelServices services;
  services.uplink = &uplink_;
  model_ = std::make_unique<ProgramModel>(settings, services);
  // A model that is current already (one that a test brought) stays so.
  if (program_model() == nullptr) set_program_model(model_.get());
}

void Control::follow_calls() { reactions_ = monitor_.get(); }

// The Monitor counts only while it is the installed reaction and is running. Before the Monitor is
// made both pointers can be null and compare equal, so the null test has to stand before
// running().
Monitor* Control::monitor() const {
  return reactions_ == monitor_.get() && monitor_ != nullptr && monitor_->running() ? monitor_.get() : nullptr;
}

FollowedRun* Control::followed() const {
  if (followed_ != nullptr) return followed_;
  return monitor() != nullptr ? monitor_run_.get() : nullptr;
}

ViewHost* Control::view_host() const {
  if (view_host_ != nullptr) return view_host_;
  return monitor() != nullptr ? monitor_views_.get() : nullptr;
}

void Control::set_run_objects(std::unique_ptr<RunObjects> objects) { run_objects_ = std::move(objects); }

// The scanner goes to the controller's own model, even when program_model() names another one.
void Control::set_source_scanner(SourceScanner* scanner) { model_->services().scanner = scanner; }

// The values are copied before the entries are redirected; the other way round, the copy would
// read the new words and lose what was switched so far. From then on a switch made through words_
// lands in the formatters' own words.
void Control::adopt_format_words(uint32_t* event_format, uint32_t* data_format) {
  *event_format = *words_.event_format;
  *data_format = *words_.data_format;
  words_.event_format = event_format;
  words_.data_format = data_format;
}

Control::~Control() {
  // The Monitor's run ends with the events and the model still there.
  monitor_views_.reset();
  monitor_run_.reset();
  monitor_.reset();
  dataviews_.reset();
  set_breakpoint_callback(nullptr);
  clear_exception_callback();
  run_objects_.reset();
  inferior_.reset();
  breakpoints_.reset();
  // The process-wide pointers are cleared only where they still name something of this controller,
  // so a model, list or host installed by somebody else stays in place. The host test needs
  // exeinfos and so comes before that pointer is cleared.
  if (program_model() == model_.get()) set_program_model(nullptr);
  if (exeinfo_host() == &exeinfo_host_ && exeinfos != nullptr) exeinfos->set_host(nullptr);
  if (exeinfos == own_exeinfos_.get()) exeinfos = nullptr;
  set_current_exeinfo(nullptr);
  if (xdata_.controller() == this) xdata_.set_controller(nullptr);
}

ExeinfoList& Control::executables() { return *exeinfos; }

// --- monitor.ini -------------------------------------------------------------

const std::string& Control::find_monitor_ini() {
  // The first answer is kept, an empty one too: after a failed search, a PATH changed later is not
  // looked at again.
  if (monitor_ini_dir_) return *monitor_ini_dir_;
  monitor_ini_dir_ = std::make_unique<std::string>();
  const char* path = std::getenv("PATH");
  if (path == nullptr) return *monitor_ini_dir_;
  const char* found = nullptr;
  FILE* stream = open_on_path(path, "monitor.ini", &found, "r");
  if (stream == nullptr) return *monitor_ini_dir_;
  // The file was opened only to learn where it lies; Config gets the directory and the name and
  // not this stream.
  std::fclose(stream);
  std::string where = found ? found : "";
  // With '/' as the separator, "/opt/mon/monitor.ini" gives "/opt/mon". A result without a
  // separator leaves the directory empty.
  size_t cut = where.rfind(path_separator());
  if (cut != std::string::npos) *monitor_ini_dir_ = where.substr(0, cut);
  return *monitor_ini_dir_;
}

namespace {

// The first two rules leave the word as it was when the key is absent, so the default set
// elsewhere survives. The last two give an absent key a meaning of its own: on_or_clear clears the
// bit and not_off_sets sets it.
enum class Rule {
  on_sets,       // "on" sets the bit
  off_clears,    // "off" clears the bit
  on_or_clear,   // "on" sets it, anything else (or absent) clears it
  not_off_sets,  // anything but "off" (or absent) sets it
};

enum class Word { control, observer };

struct SwitchKey {
  const char* key;
  Rule rule;
  Word word;
  uint32_t bit;
};

// The monitor.ini switches, in the order they are applied.
constexpr SwitchKey kSwitchKeys[] = {
    {"virtual_exclude", Rule::on_sets, Word::control, kOptVirtualExclude},
    {"incremental_loading", Rule::off_clears, Word::control, kOptIncrementalLoading},
    {"stress_uif", Rule::on_sets, Word::control, kOptStressUif},
    {"cygnus_256", Rule::on_sets, Word::control, kOptCygnus256},
    {"source_path_priority", Rule::on_sets, Word::control, kOptSourcePathPriority},
    {"this_auto_check", Rule::on_or_clear, Word::control, kOptThisAutoCheck},
    {"zombie_objects", Rule::off_clears, Word::observer, 0x1},
    {"full_referencing", Rule::on_sets, Word::control, kOptFullReferencing},
    {"auto_generalise", Rule::on_sets, Word::control, kOptAutoGeneralise},
    {"geodesic_support", Rule::on_sets, Word::control, kOptGeodesicSupport},
    {"gcc_inline_new", Rule::on_sets, Word::control, kOptGccInlineNew},
    {"constructor_loading", Rule::not_off_sets, Word::control, kOptConstructorLoading},
};

// Values are compared exactly, so "On" is neither on nor off; under not_off_sets it still sets the
// bit. For zombie_objects, "off" turns an observer word of 0x1 into 0x1 & ~0x1 = 0.
void apply_rule(Config& config, const SwitchKey& key, uint32_t& word) {
  const char* value = config.get(key.key);
  bool on = value && std::strcmp(value, "on") == 0;
  bool off = value && std::strcmp(value, "off") == 0;
  switch (key.rule) {
    case Rule::on_sets:
      if (on) word |= key.bit;
      break;
    case Rule::off_clears:
      if (off) word &= ~key.bit;
      break;
    case Rule::on_or_clear:
      word = on ? (word | key.bit) : (word & ~key.bit);
      break;
    case Rule::not_off_sets:
      if (!off) word |= key.bit;
      break;
  }
}

// A table size from monitor.ini: a number as strtol reads it (decimal, 0x
// hexadecimal, 0 octal; text that is no number reads as 0). A size the
// tables cannot use (0, negative, beyond max) leaves the default.
bool table_size(Config& config, const char* key, long long max, long long* size) {
  const char* value = config.get(key);
  if (value == nullptr) return false;
  // strtoll reports overflow through errno but does not reset it on success, so an old ERANGE
  // would reject a good number.
  errno = 0;
  long long n = std::strtoll(value, nullptr, 0);
  // "0x100" passes as 256, while "0" and "-5" are refused. On refusal *size is not written, so
  // callers may use it only after a true result.
  if (errno == ERANGE || n <= 0 || n > max) return false;
  *size = n;
  return true;
}

}  // namespace

// A repeated call replaces config_ and builds the excluded warnings afresh, but a table size whose
// key is absent keeps its earlier value. New sizes reach a model only through make_model.
void Control::read_configuration() {
  config_ = std::make_unique<Config>(find_monitor_ini().c_str(), "monitor.ini");
  Config& config = *config_;
  catch_crashes_ = config.equals("catch_crashes", "off") ? 0 : 1;
  for (const SwitchKey& key : kSwitchKeys) {
    apply_rule(config, key, key.word == Word::control ? *options_ : *words_.observer);
  }

  excluded_warnings_.clear();
  if (const char* list = config.get("excluded_warnings")) {
    // Every piece counts, the last one too, whether or not a ',' ends it.
    std::string text = list;
    size_t start = 0;
    // For "a,,b" the loop takes "a", skips the empty piece at 2 and takes "b" with the end of the
    // text as its comma; start then becomes 5, past the size of 4, and the loop ends. Blanks
    // around a piece are kept as part of it.
    while (start <= text.size()) {
      size_t comma = text.find(',', start);
      if (comma == std::string::npos) comma = text.size();
      if (comma > start) excluded_warnings_.push_back(text.substr(start, comma - start));
      start = comma + 1;
    }
  }
  apply_size_keys();
}

void Control::apply_size_keys() {
  Config& config = *config_;
  long long n;
  // Twice nfunctions must still fit the breakpoint set's 32-bit count.
  if (table_size(config, "nfunctions", INT32_MAX / 2, &n)) {
    sizes_.nfunctions = static_cast<int32_t>(n);
    // The product is formed in long long before the cast. An nfunctions of 3000 gives 6000
    // buckets, and the largest size let through, 1073741823, gives 2147483646, which still fits.
    sizes_.breakpoint_buckets = static_cast<int32_t>(2 * n);
  }
  struct SizeKey {
    const char* key;
    uint32_t TableSizes::*field;
  };
  static constexpr SizeKey kSizeKeys[] = {
      {"nmodules", &TableSizes::nmodules},   {"nclasses", &TableSizes::nclasses},
      {"nglobals", &TableSizes::nglobals},   {"nconsts", &TableSizes::nconsts},
      {"nlibraries", &TableSizes::nlibraries},
  };
  for (const SizeKey& key : kSizeKeys) {
    // The limit of INT32_MAX keeps the casts to int32_t in make_model exact.
    if (table_size(config, key.key, INT32_MAX, &n)) sizes_.*key.field = static_cast<uint32_t>(n);
  }
}

// --- start-up ----------------------------------------------------------------

void Control::initialise(int argc, char** argv) {
  xdata_.link().install_process_handlers();
  connect(argc, argv);
  // Only a load form names the program; any other go command leaves the
  // monitor waiting for one.
  while (!has_executable_ && !terminated()) {
    // The loop ends either with a program, once set_executable has run, or in kStateTerminated,
    // possibly without one. A caller has to tell the two apart before it goes on.
    xdata_.enter_wait();
    xdata_.wait_for_command();
  }
}

void Control::connect(int argc, char** argv) {
  if (argc < 3) {
    FAULT(kFaultArgc, argc);
    exit_process(1);
  }
  // Only a count of exactly 4 takes the path from the command line; every other count from 3 up
  // uses the default beside monitor.ini.
  if (argc == 4) {
    transfer_path_ = argv[3];
  } else {
    transfer_path_ = find_monitor_ini() + "/" + ".TRANSX";
    // Any path that starts with '/' gives way to the bare name, which is taken from the current
    // directory. An empty directory is one such case, since the join then yields "/.TRANSX".
    if (transfer_path_[0] == '/') transfer_path_ = ".TRANSX";
  }
  // Used here as a plain log entry: start-up goes on after it.
  FAULT(kFaultTransferFile, transfer_path_.c_str());
  xdata_.connect(argv[1]);
}

void Control::cleanup() {
  // configuration() returns null from here on.
  config_.reset();
  // A pending error can only reach a user interface that is still there.
  if (xdata_.link().connected()) xdata_.send_pending_error();
}

void Control::out_of_memory() {
  if (!out_of_memory_) {
    // Set before anything is sent: if the sending itself runs out of memory and comes back here,
    // the second pass skips the message and goes straight to the exit.
    out_of_memory_ = true;
    reserve_.reset();
    // Straight to the exchange: the reserve is small, the formatting of an
    // ordinary information is not.
    xdata_.set_and_send("information", "Out of memory: run terminated", kReplyInformation, 1);
    FAULT(kFaultOutOfMemory);
  }
  exit_process(0);
}

void Control::peer_lost() {
  FAULT(kFaultPeerLost, state_);
  exit_process(1);
}

void out_of_memory_before_control(Link& link) {
  FAULT(kFaultOutOfMemory);
  link.exit_process(1);
  std::abort();  // a link whose exit returned
}

// The callers count on this not returning: connect, for one, goes on to read argv[1] right after
// its argument check. The abort keeps that promise.
void Control::exit_process(int code) {
  xdata_.link().exit_process(code);
  std::abort();  // a link whose exit returned
}

// --- reporters ---------------------------------------------------------------

void Control::renew_dataviews() {
  // The old registry has to go before the new one is made, because its destructor takes its views'
  // ids out of the shared dataview_ids_.
  dataviews_.reset();
  dataviews_ = std::make_unique<DataviewRegistry>(dataview_ids_);
}

void Control::error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The text and the error status are only placed in the reply; unlike information, this makes no
  // set_and_send call of its own.
  xdata_.vprintf_reply(format, args);
  va_end(args);
  xdata_.set_status(kReplyError);
}

void Control::information(const char* format, ...) {
  // Under the stress option each information is preceded by 10000 numbered messages of over 25000
  // characters, some 250 million characters in all.
  if (option(kOptStressUif)) {
    std::string padding(kStressPadding, '0');
    for (int i = 0; i < kStressMessages; ++i) {
      std::string stress = "stress mess " + std::to_string(i) + " " + padding;
      xdata_.set_and_send("information", stress.c_str(), kReplyInformation, 1);
    }
  }
  va_list args;
  va_start(args, format);
  std::string text = vstring_printf(format, args);
  // As much as the reply text holds.
  if (text.size() >= Xdata::kTextSize) text.resize(Xdata::kTextSize - 1);
  va_end(args);
  xdata_.set_and_send("information", text.c_str(), kReplyInformation, 1);
}

// --- exclusions and the filter database -------------------------------------------

void Control::apply_exclusions() {
  if (stopped_at_break_) {
    reapply_pending_ = 1;
    return;
  }
  if (!option(kOptEventsBlocked)) reapply_breakpoints();
}

int Control::reapply_breakpoints() {
  if (state_ == kStateLoaded || state_ == kStateRunning) {
    ProgramModel* model = program_model();
    BreakpointSet* breakpoints = model != nullptr ? model->breakpoint_set() : nullptr;
    if (breakpoints == nullptr) {
      reapply_pending_ = 1;
      return 1;
    }
    breakpoints->drop_excluded();
    model->module_list().plant_entry_breakpoints();
  }
  reapply_pending_ = 0;
  return 1;
}

void Control::clear_filters() {
  if (ProgramModel* model = program_model()) {
    model->modules().clear_filters();
    model->classes().clear_filters();
    model->functions().clear_filters();
    // Stops are taken out of the running program while their records still exist; after delete_all
    // there would be nothing left to say where they stood.
    if (state_ == kStateRunning) model->source_stops().unplace_all();
    model->source_stops().delete_all();
  }
  // The hidden tables belong to the controller and not to the model, so they are emptied even when
  // there is no model.
  hidden_classes_->clear();
  hidden_objects_->clear();
}

bool Control::save_fdb() {
  const char* name = fdb_name_ ? fdb_name_->c_str() : "";
  FdbFailure failure = FdbFailure::none;
  if (fdb_save(name, *hidden_classes_, *hidden_objects_, &failure, fdb_writer_)) return true;
  error(failure == FdbFailure::open ? "Failed to open %s" : "Failed to write %s", name);
  return false;
}

bool Control::open_fdb(const char* path) {
  std::FILE* stream = fdb_open_stream(path);
  if (stream == nullptr) {
    error("Failed to open %s", path);
    return false;
  }
  fdb_name_ = path;
  // Cleared before the read, so that the file's filters replace the present ones and are not added
  // to them.
  clear_filters();
  fdb_read(stream, *hidden_classes_, *hidden_objects_);
  std::fclose(stream);
  return true;
}

bool Control::ask_about_broken_REs(PatternList& broken) {
  ReplyBuffer question;
  broken.list(question.writer());
  xdata_.set_and_send("", question.str(), kReplyBrokenREsAre, 1);
  // The first character of the go command's text, less '0': anything but 0
  // confirms. A go command without a text gives no answer, and the patterns
  // stay.
  const std::string& answer = xdata_.go_text();
  return !answer.empty() && answer[0] != '0';
}

// --- the uplink ---------------------------------------------------------------------

void CoreUplink::error(const char* text) { control_.error("%s", text); }

bool CoreUplink::confirm_removal(PatternList& broken) { return control_.ask_about_broken_REs(broken); }

void CoreUplink::sourceline_event(SourceFile* file, LineEntry* entry) {
  if (events_ != nullptr) events_->sourceline_event(file, entry);
}

void CoreUplink::information_event(const char* text) {
  if (events_ != nullptr) events_->information_event(text);
}

void CoreUplink::break_event() {
  if (events_ != nullptr) events_->break_event();
}

void CoreUplink::warning_event(int number, const char* text) {
  if (events_ != nullptr) events_->warning_event(number, text);
}
