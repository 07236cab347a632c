/* Hooks between the framework's modules, private to the core library. */
#pragma once

#include "tvx-glue.hh"

namespace tvx {

/* Called by tvx_init in this order, once per initialisation. */
void debug_init () noexcept;      // tvx-debug.cpp: TVX_DEBUG, TVX_DEBUG_FILE, colours
void runtime_init () noexcept;    // registry scan, tracers (runtime layer)

/* Called by tvx_deinit in this order. */
void runtime_deinit () noexcept;
void debug_deinit () noexcept;

} // namespace tvx
