/* A game's view of the joysticks, read with SDL2 as games read them: every joystick SDL offers
 * is opened and held, and what SDL reports is written to standard output, one line per fact:
 *
 *   added <instance> <axes> <buttons> <hats> <guid> <name>
 *   removed <instance>
 *   axis <instance> <axis> <value>        (SDL's scale, -32768..32767)
 *   button <instance> <button> <0|1>      (buttons from 0)
 *   hat <instance> <hat> <value>
 *   state <instance> axes <v>... buttons <b>...   (after "added": the values SDL starts from)
 *
 * The end of standard input ends the game. SDL finds the joysticks through udev, as on a desktop. */
#include <SDL2/SDL.h>

#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#define MAX_STICKS 32

static SDL_Joystick* sticks[MAX_STICKS];

static void print_state(SDL_Joystick* j) {
  printf("state %d axes", (int)SDL_JoystickInstanceID(j));
  for (int a = 0; a < SDL_JoystickNumAxes(j); ++a) printf(" %d", SDL_JoystickGetAxis(j, a));
  printf(" buttons");
  for (int b = 0; b < SDL_JoystickNumButtons(j); ++b) printf(" %d", SDL_JoystickGetButton(j, b));
  printf("\n");
}

static void add(int index) {
  SDL_Joystick* j = SDL_JoystickOpen(index);
  if (!j) {
    printf("error %s\n", SDL_GetError());
    return;
  }
  for (int i = 0; i < MAX_STICKS; ++i) {
    if (sticks[i]) continue;
    sticks[i] = j;
    break;
  }
  char guid[33];
  SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(j), guid, sizeof guid);
  printf("added %d %d %d %d %s %s\n", (int)SDL_JoystickInstanceID(j), SDL_JoystickNumAxes(j), SDL_JoystickNumButtons(j),
         SDL_JoystickNumHats(j), guid, SDL_JoystickName(j));
  print_state(j);
}

static void removed(SDL_JoystickID id) {
  for (int i = 0; i < MAX_STICKS; ++i) {
    if (!sticks[i] || SDL_JoystickInstanceID(sticks[i]) != id) continue;
    SDL_JoystickClose(sticks[i]);
    sticks[i] = NULL;
  }
  printf("removed %d\n", (int)id);
}

/* False once standard input has ended. */
static int input_open(void) {
  struct pollfd in = {0, POLLIN, 0};
  char buffer[64];
  while (poll(&in, 1, 0) > 0) {
    if (read(0, buffer, sizeof buffer) <= 0) return 0;
  }
  return 1;
}

int main(void) {
  if (SDL_Init(SDL_INIT_JOYSTICK) != 0) {
    fprintf(stderr, "game: SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      switch (e.type) {
        case SDL_JOYDEVICEADDED: add(e.jdevice.which); break;
        case SDL_JOYDEVICEREMOVED: removed(e.jdevice.which); break;
        case SDL_JOYAXISMOTION: printf("axis %d %d %d\n", (int)e.jaxis.which, e.jaxis.axis, e.jaxis.value); break;
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP:
          printf("button %d %d %d\n", (int)e.jbutton.which, e.jbutton.button, e.jbutton.state == SDL_PRESSED);
          break;
        case SDL_JOYHATMOTION: printf("hat %d %d %d\n", (int)e.jhat.which, e.jhat.hat, e.jhat.value); break;
        default: break;
      }
    }
    fflush(stdout);
    if (!input_open()) break;
    SDL_Delay(4); /* a game loop of 250 frames a second */
  }
  for (int i = 0; i < MAX_STICKS; ++i)
    if (sticks[i]) SDL_JoystickClose(sticks[i]);
  SDL_Quit();
  return 0;
}
