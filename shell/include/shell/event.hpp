// Events go to every window: App::emit(name, payload); the page listens with listen(name).
#pragma once
#include "shell/app.hpp"
