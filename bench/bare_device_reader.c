/* The least the device road can cost: reads a device's hidraw node as its reports come and
 * writes the same uinput events the program writes for them (three 16-bit axes at the report's
 * start, scaled to vJoy's 1..32768, and the button in bit 0 of byte 6 where the report has one;
 * only the values that changed, one frame per report).
 *
 *   bare_device_reader /dev/hidrawN
 *
 * The joystick is "Bare Reader". Runs until killed. */
#include <fcntl.h>
#include <linux/uinput.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static const int axes[3] = {ABS_X, ABS_Y, ABS_Z};

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bare_device_reader /dev/hidrawN\n");
    return 2;
  }
  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  int out = open("/dev/uinput", O_WRONLY | O_CLOEXEC);
  if (in < 0 || out < 0) {
    perror("bare_device_reader: open");
    return 1;
  }
  ioctl(out, UI_SET_EVBIT, EV_ABS);
  ioctl(out, UI_SET_EVBIT, EV_KEY);
  ioctl(out, UI_SET_KEYBIT, BTN_TRIGGER);
  for (int i = 0; i < 3; ++i) {
    struct uinput_abs_setup abs = {.code = (uint16_t)axes[i], .absinfo = {.minimum = 0, .maximum = 32768}};
    ioctl(out, UI_SET_ABSBIT, axes[i]);
    ioctl(out, UI_ABS_SETUP, &abs);
  }
  struct uinput_setup setup = {.id = {.bustype = BUS_VIRTUAL, .vendor = 0x1234, .product = 0xBEAE}};
  strcpy(setup.name, "Bare Reader");
  if (ioctl(out, UI_DEV_SETUP, &setup) < 0 || ioctl(out, UI_DEV_CREATE) < 0) {
    perror("bare_device_reader: uinput");
    return 1;
  }
  int32_t last[3] = {-1, -1, -1};
  int last_button = 0;
  uint8_t report[64];
  for (;;) {
    ssize_t n = read(in, report, sizeof report);
    if (n < 6) {
      if (n < 0) return 1;
      continue;
    }
    struct input_event events[5];
    int count = 0;
    for (int i = 0; i < 3; ++i) {
      uint16_t raw = (uint16_t)(report[2 * i] | report[2 * i + 1] << 8);
      int32_t value = (int32_t)((float)raw / 65535.0f * 32767.0f) + 1;
      if (value == last[i]) continue;
      last[i] = value;
      events[count++] = (struct input_event){.type = EV_ABS, .code = (uint16_t)axes[i], .value = value};
    }
    int button = n > 6 ? report[6] & 1 : 0;
    if (button != last_button) {
      last_button = button;
      events[count++] = (struct input_event){.type = EV_KEY, .code = BTN_TRIGGER, .value = button};
    }
    if (count == 0) continue;
    events[count++] = (struct input_event){.type = EV_SYN, .code = SYN_REPORT};
    if (write(out, events, (size_t)count * sizeof events[0]) < 0) return 1;
  }
}
