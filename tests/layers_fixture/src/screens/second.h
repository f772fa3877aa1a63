#pragma once
#include "screens/first.h"
