#ifndef BASE_MESSAGE_LOOP_TIMER_SLACK_H_
#define BASE_MESSAGE_LOOP_TIMER_SLACK_H_

namespace imbase {

// How late a pump's delayed wake-up may come. The library always uses
// TIMER_SLACK_NONE.
enum TimerSlack {
  TIMER_SLACK_NONE = 0,
  TIMER_SLACK_MAXIMUM = 1,
};

}  // namespace imbase

#endif  // BASE_MESSAGE_LOOP_TIMER_SLACK_H_
