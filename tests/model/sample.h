// A small program model that the list and filter-database tests share.
#pragma once

#include "monitor/model/hidden.h"
#include "support.h"

class SampleTest : public ModelTest {
 protected:
  // Modules shapes.obj, main.obj, -startup.obj, empty.obj and the path
  // "C:\Program Files\lib\util.obj"; classes Shape, Circle, Ring, Point
  // (a struct) with members and functions; source files with lines; two
  // data symbols.
  void build_sample();
  // The user's choices: patterns, exclusions, stops, a source stop and
  // hidden items.
  void apply_filters();

  Module* shapes = nullptr;
  Module* main_module = nullptr;
  Module* startup = nullptr;
  Module* empty = nullptr;
  Module* util = nullptr;
  ClassDescriptor* shape = nullptr;
  ClassDescriptor* circle = nullptr;
  ClassDescriptor* ring = nullptr;
  ClassDescriptor* point = nullptr;
  Function* main_function = nullptr;
  Function* helper = nullptr;
  Function* shape_area = nullptr;
  Function* circle_area = nullptr;
  Function* shape_draw = nullptr;
  SourceFile* main_cpp = nullptr;
  HiddenTable hidden_classes;
  HiddenTable hidden_objects;
};
