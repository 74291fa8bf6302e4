// The dispatch table: which arm of the controller serves a command id.
#pragma once

class Control;
class Xdata;

// Runs the arm of the command in the exchange's status. Returns whether the
// reply is to be sent: not for go commands, nor for ids that no arm knows
// (id 0 of an unknown name, "meta", a reply id left in the status).
bool dispatch(Control& control, Xdata& xdata);
