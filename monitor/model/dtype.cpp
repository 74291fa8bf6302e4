/*
 * Answers questions about one type index by asking one of two debug-format readers and keeping
 * most replies in the handle. Most questions go through ptype() first, since the kind decides
 * which others make sense; index 0 stands for no type and is answered without a reader. Kind and
 * class sit in the handle itself, while declaration, pointee and bit-field numbers share a block
 * allocated on first need. Cached replies last until the index, the class or the whole handle is
 * set again, so a change of current executable alone does not refresh them.
 */
#include "monitor/model/dtype.h"

#include <cstring>

#include "monitor/model/classes.h"
#include "monitor/model/model.h"
#include "monitor/reader/reader.h"
#include "monitor/inferior/exeinfo.h"

namespace {

// The reader that answers: the CodeView queries while the current
// executable's debug information is in that format (or no executable is
// current), the Borland ones otherwise.
bool codeview_reader() {
  exeinfo* current = current_exeinfo();
  return current == nullptr || current->debug_format == kCodeView;
}

}  // namespace

bool is_simple_kind(int kind) {
  // The range test relies on the order of the kind constants: a kind inserted between these two
  // becomes simple too, and equals() then treats it as interchangeable with the others.
  return (kind >= kKindLong && kind <= kKindUnsignedShort) || kind == kKindSignedChar ||
         kind == kKindUnsignedChar;
}

DType::DType(const DType& other)
    : index_(other.index_),
      kind_(other.kind_),
      class_asked_(other.class_asked_),
      bits_asked_(other.bits_asked_),
      class_(other.class_) {
  carry_bits(other.bits_asked_, other.answers_.get());
}

DType& DType::operator=(const DType& other) {
  // Without this check, the reset below would destroy the very answers that carry_bits is about to
  // read.
  if (this == &other) return *this;
  index_ = other.index_;
  kind_ = other.kind_;
  class_ = other.class_;
  class_asked_ = other.class_asked_;
  decl_asked_ = false;
  answers_.reset();
  carry_bits(other.bits_asked_, other.answers_.get());
  return *this;
}

DType::~DType() = default;

DType::Answers& DType::answers() {
  if (!answers_) answers_ = std::make_unique<Answers>();
  return *answers_;
}

// Allocates the answers block only when there are bit numbers to copy, so handles that were never
// asked stay small.
void DType::carry_bits(bool asked, const Answers* from) {
  bits_asked_ = asked;
  if (asked && from != nullptr) {
    answers().bit_start = from->bit_start;
    answers().bit_count = from->bit_count;
  }
}

// A null class leaves the index alone but counts as an answer: classp() then returns null without
// a lookup until set_index() reopens the question.
void DType::set_classp(ClassDescriptor* cls) {
  class_ = cls;
  class_asked_ = true;
  if (cls != nullptr) {
    index_ = cls->type_index;
    // The bit-field answers stay; the rest was about the old index.
    bool bits = bits_asked_;
    // forget() destroys the block and clears bits_asked_, so both are saved first and put back
    // afterwards.
    std::unique_ptr<Answers> old = std::move(answers_);
    forget();
    carry_bits(bits, old.get());
  }
}

int DType::ptype() {
  if (index_ == 0) return kKindNone;
  if (kind_ == kKindNotAsked)
    kind_ = static_cast<std::int8_t>(codeview_reader() ? cv_type_ptype(index_) : borland_type_ptype(index_));
  return kind_;
}

unsigned DType::size() {
  if (index_ == 0) return 0;
  // Uses only a class already resolved; it does not trigger the lookup in classp().
  if (class_ != nullptr) return class_->size;
  return codeview_reader() ? cv_type_size(index_) : borland_type_size(index_);
}

const char* DType::decl() {
  if (index_ == 0) return nullptr;
  if (!decl_asked_) {
    decl_asked_ = true;
    // The reader writes into the model's room (a handle outside any model
    // has one of its own for the question).
    char own[kDeclarationBuffer];
    ProgramModel* model = program_model();
    char* buffer = model != nullptr ? model->declaration_buffer() : own;
    std::memset(buffer, 0, kDeclarationBuffer);
    if (codeview_reader())
      cv_type_decl(index_, buffer, kDeclarationBuffer);
    else
      borland_type_decl(index_, buffer, kDeclarationBuffer);
    buffer[kDeclarationBuffer - 1] = '\0';
    // The text is copied because the model's buffer is cleared and refilled by the next handle
    // that asks. The returned pointer stays valid until this handle forgets its answers or is
    // destroyed.
    answers().decl = buffer;
  }
  return answers_->decl.c_str();
}

const char* DType::text_or(const char* fallback) {
  const char* text = decl();
  return text != nullptr ? text : fallback;
}

std::uint32_t DType::next_type_index() {
  switch (ptype()) {
    case kKindPointer:
    case kKindNearPointer:
    case kKindFarPointer:
    case kKindArray:
    case kKindProcedure:
      return codeview_reader() ? cv_type_next_type_index(index_)
                               : borland_type_next_type_index(index_);
    default:
      return 0;
  }
}

// The handle owns the result. Only a found type is cached; index 0 from the reader is asked for
// again on the next call.
DType* DType::pointee() {
  if (!answers_ || !answers_->pointee) {
    std::uint32_t next = next_type_index();
    if (next == 0) return nullptr;
    answers().pointee = std::make_unique<DType>(next);
  }
  return answers_->pointee.get();
}

const char* DType::classname() {
  if (ptype() != kKindClass) return nullptr;
  return codeview_reader() ? cv_type_classname(index_) : borland_type_classname(index_);
}

ClassDescriptor* DType::classp() {
  if (class_asked_) return class_;
  const char* name = classname();
  if (name == nullptr) return nullptr;
  // Set only once a class name exists, and before the lookup, so a miss is remembered too: a class
  // inserted into the table later is not noticed by this handle.
  class_asked_ = true;
  ProgramModel* model = program_model();
  class_ = model != nullptr ? model->classes().find(name) : nullptr;
  // A filter database's placeholder is no class of the program, and it is
  // destroyed when the filters are cleared: a handle must not keep it.
  if (class_ != nullptr && (class_->flags & kClassPlaceholder)) class_ = nullptr;
  return class_;
}

// Fetches both bit numbers at once; other kinds yield the -1 defaults.
int DType::startbit() {
  if (ptype() == kKindBitField && !bits_asked_) {
    bits_asked_ = true;
    bool cv = codeview_reader();
    answers().bit_start = static_cast<std::int16_t>(cv ? cv_type_startbit(index_) : borland_type_startbit(index_));
    answers().bit_count = static_cast<std::int16_t>(cv ? cv_type_numberbits(index_) : borland_type_numberbits(index_));
  }
  return answers_ ? answers_->bit_start : -1;
}

int DType::numberbits() {
  // Called for its side effect of filling bit_count.
  startbit();
  return answers_ ? answers_->bit_count : -1;
}

const char* DType::enum_name(std::int32_t value) {
  if (index_ == 0) return nullptr;
  if (ptype() != kKindEnum) return "NotAnEnum!";
  return codeview_reader() ? cv_type_enum_name(index_, value) : borland_type_enum_name(index_, value);
}

bool DType::is_char_pointer() {
  int kind = ptype();
  if (kind != kKindPointer && kind != kKindNearPointer && kind != kKindFarPointer) return false;
  DType* to = pointee();
  if (to == nullptr) return false;
  int k = to->ptype();
  return k == kKindSignedChar || k == kKindUnsignedChar;
}

bool DType::is_char_array() {
  if (ptype() != kKindArray) return false;
  DType* element = pointee();
  if (element == nullptr) return false;
  int k = element->ptype();
  return k == kKindSignedChar || k == kKindUnsignedChar;
}

ClassDescriptor* DType::class_of_pointee() {
  int kind = ptype();
  if (kind != kKindNearPointer && kind != kKindFarPointer) return nullptr;
  DType* to = pointee();
  if (to == nullptr || to->ptype() != kKindClass) return nullptr;
  return to->classp();
}

bool DType::is_simple() { return is_simple_kind(ptype()); }

bool DType::equals(DType& other) {
  if (index_ == other.index_) return true;
  // Must precede the kind comparison: a kKindLong and a kKindUnsignedChar handle differ in kind,
  // yet count as equal here.
  if (is_simple() && other.is_simple()) return true;
  if (ptype() != other.ptype()) return false;
  const char* a = decl();
  const char* b = other.decl();
  // Index 0 has no text, so it equals only another handle without text.
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}
