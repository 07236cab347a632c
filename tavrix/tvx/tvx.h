/* The Tavrix framework: include this header only. */
#pragma once

#include <tvx/tvx-api.h>
#include <tvx/tvx-types.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-object.h>
#include <tvx/tvx-mini-object.h>
#include <tvx/tvx-value.h>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-caps-features.h>
#include <tvx/tvx-caps.h>
