// An operation that reaches for a front end.
#include "screens/main_menu.h"
