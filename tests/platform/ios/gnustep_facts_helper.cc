// Compiled as C++, where catch clauses work, for the facts test.

void CallCatchingInCxx(void (*function)(), bool* caught) {
  *caught = false;
  try {
    function();
  } catch (int) {
    *caught = true;
  }
}
