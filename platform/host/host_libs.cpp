/* host_libs.cpp - the four platform library initialisers. On a host there is
 * nothing behind them; they must stay free of side effects. */
#include "platform.h"

int ficulibInit(void) { return 0; }
int nslibInit(void) { return 0; }
int esslibInit(void) { return 0; }
int zonelibInit(void) { return 0; }
