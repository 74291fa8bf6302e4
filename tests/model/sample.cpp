/*
 * Builds a small program model by hand and then lays filters and stops over it, so that tests can
 * compare the plain model with the filtered one. build_sample has to run first: it fills the
 * fixture's pointers to modules, classes, functions and the main source file, and apply_filters
 * works through those pointers and through names given there. Types come from the fake reader, and
 * the records refer to them by index. The sample mixes ordinary records with awkward ones, such as
 * an empty module, repeated file names and a function without code.
 */
#include "sample.h"

void SampleTest::build_sample() {
  FakeReader& t = types();
  std::uint32_t i = t.int_type();
  std::uint32_t v = t.void_type();
  std::uint32_t cp = t.char_pointer();

  shapes = module("shapes.obj");
  main_module = module("main.obj");
  startup = module("-startup.obj");
  empty = module("empty.obj");
  util = module("C:\\Program Files\\lib\\util.obj");

  point = klass("Point", 8);
  point->flags |= kClassStruct;
  member(point, "x", i, 0);
  member(point, "y", i, 4);

  // The class sizes fit together, so a change to one moves the rest. Shape takes 8 bytes, Circle
  // puts radius at 8 and an 8-byte Point at 12 to end at 20, and Ring puts inner at 20 to end at
  // 24.
  shape = klass("Shape", 8);
  MemberVariable* vptr = member(shape, "vptr", t.pointer_to(v, "void *"), 0);
  vptr->protection = 2;
  auto* count = new MemberVariable("count", 0, 1);
  count->type.set_index(i);
  shape->add_member_variable(count);

  circle = klass("Circle", 20);
  base(circle, shape, 0)->protection = 2;
  member(circle, "radius", i, 8);
  member(circle, "centre", point->type_index, 12);

  ring = klass("Ring", 24);
  base(ring, circle, 0)->protection = 2;
  member(ring, "inner", i, 20);

  // Pointer types are built from the classes' type indexes, so the classes have to exist by now.
  std::uint32_t shape_pointer = t.pointer_to(shape->type_index, "Shape *");
  std::uint32_t circle_pointer = t.pointer_to(circle->type_index, "Circle *");

  // The code ranges in shapes.obj follow one another without gaps: 0x1000 + 0x20 gives the
  // destructor's 0x1020, and so on up to 0x10b0.
  Function* ctor = function(shapes, "Shape::Shape", 0x1010, 0x1000, 0x20, shape, kFnConstructor);
  ctor->parameters.append(variable("this", shape_pointer, 8, true));
  ctor->protection = 2;
  Function* dtor = function(shapes, "Shape::~Shape", 0x1011, 0x1020, 0x20, shape, kFnDestructor);
  dtor->parameters.append(variable("this", shape_pointer, 8, true));
  shape_area = function(shapes, "Shape::area", 0x1012, 0x1040, 0x20, shape, kFnVirtual);
  shape_area->parameters.append(variable("this", shape_pointer, 8, true));
  shape_area->return_type.set_index(i);
  shape_area->protection = 2;
  // Declared only, so it has neither address nor length, and its name lacks the "Shape::" that the
  // other members carry.
  shape_draw = function(shapes, "draw", 0x1013, 0, 0, shape, kFnDeclaredOnly | kFnVirtual);
  shape_draw->return_type.set_index(v);
  Function* cctor = function(shapes, "Circle::Circle", 0x1014, 0x1060, 0x20, circle, kFnConstructor);
  cctor->parameters.append(variable("this", circle_pointer, 8, true));
  cctor->parameters.append(variable("r", i, 12));
  circle_area = function(shapes, "Circle::area", 0x1015, 0x1080, 0x20, circle, kFnVirtual);
  circle_area->parameters.append(variable("this", circle_pointer, 8, true));
  circle_area->return_type.set_index(i);
  Function* stat = function(shapes, "Circle::made", 0x1016, 0x10a0, 0x10, circle, kFnStatic);
  stat->return_type.set_index(i);

  main_function = function(main_module, "main", 0x1020, 0x2000, 0x40);
  main_function->parameters.append(variable("argc", i, 8));
  main_function->parameters.append(variable("argv", t.pointer_to(cp, "char * *"), 12));
  main_function->return_type.set_index(i);
  helper = function(main_module, "helper", 0x1021, 0x2040, 0x20);
  helper->return_type.set_index(v);
  function(startup, "start", 0x1022, 0x3000, 0x10);
  function(util, "util_init", 0x1023, 0x4000, 0x10);

  SourceFile* shapes_cpp = file(shapes, "src\\shapes.cpp", "C:\\src\\shapes.cpp");
  // Line addresses fall inside the functions above: 0x1000 and 0x1008 in Shape's constructor,
  // 0x1040 at the start of Shape::area, and the header's 0x1060 at the start of Circle's
  // constructor.
  lines(shapes_cpp, {{10, 0x1000}, {11, 0x1008}, {20, 0x1040}});
  SourceFile* shapes_h = file(shapes, "src\\shapes.h");
  lines(shapes_h, {{5, 0x1060}});
  file(shapes, "shapes.cpp");  // the same name again in the same module
  main_cpp = file(main_module, "main.cpp");
  lines(main_cpp, {{11, 0x2000}, {12, 0x2008}, {13, 0x2010}});
  file(main_module, "shapes.h");  // a name that another module has

  auto* counter = new StaticSymbol;
  counter->name = "counter";
  counter->type.set_index(i);
  counter->address_ = 0x5000;
  main_module->add_data_symbol(counter);
  auto* title = new StaticSymbol;
  title->name = "title";
  title->type.set_index(cp);
  title->address_ = 0x5004;
  main_module->add_data_symbol(title);
}

void SampleTest::apply_filters() {
  ProgramModel& m = model();
  // Module patterns ignore case, so "EMPTY*" covers empty.obj. The util module is excluded by its
  // flag alone, with no pattern behind it.
  m.modules().add_re("*startup*");
  m.modules().add_re("EMPTY*");
  util->flags |= kModExcluded;
  m.classes().add_re("Ri*");
  m.classes().set_excluded({"Point"}, true);
  // Runs after both class exclusions, Ring by pattern and Point by name, so that its result takes
  // in the two of them.
  m.classes().update_wholly_excluded();
  m.functions().add_re("help*");
  m.functions().exclude(shape_area, true);
  main_function->set_stop(true, true);
  circle_area->set_stop(false, true);
  std::uint16_t segment = 0;
  LineEntry* line = nullptr;
  // The lookup fills segment and line, and line goes straight on to add, so main.cpp has to keep
  // its entries for 12 and 13.
  main_cpp->lines.find_line_number(12, segment, line);
  m.source_stops().add(main_module, main_cpp, line);
  main_cpp->lines.find_line_number(13, segment, line);
  m.source_stops().add(main_module, main_cpp, line);
  hidden_classes.add(new HiddenClass("tree", "Shape"));
  hidden_classes.add(new HiddenClass("graph", "Ring"));
  hidden_objects.add(new HiddenObject("tree", "Circle", "Circle_1", 1, 0));
  hidden_objects.add(new HiddenObject("tree", "Circle", "Circle_2", 2, 1));
}
