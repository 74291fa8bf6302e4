// The dispatcher: which handler serves the command in the exchange's status.
#pragma once

class Control;
class Xdata;

// Runs the handler of the command in the exchange's status. Returns whether
// the reply is to be sent, which the command's kind decides: queries are
// answered, go commands are not, nor ids that name no command (id 0 of an
// unknown name, "meta", a reply id left in the status).
bool dispatch(Control& control, Xdata& xdata);
