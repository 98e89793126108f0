#include "monitor/run/exit_countdown.h"

#include "monitor/services/console_print.h"

int RunExitCountdown(MonitorServices& services, uint32_t seconds) {
  // Nobody is there to close a window; a service manager's restart must not wait for it.
  if (services.underServiceManager) return 1;
  ConsolePrint(services.console, "\r\n\r\n\r\n");
  for (uint32_t i = 0; i < seconds; ++i) {
    ConsolePrint(services.console, "请点当前窗口右上角“×”关闭当前窗口；或稍候 %2u 秒自动关闭 ...",
                 seconds - i - 1);
    services.clock.SleepMs(services.countdownSecondMs);
    ConsolePrint(services.console, "%c", 13);
  }
  return 1;
}
