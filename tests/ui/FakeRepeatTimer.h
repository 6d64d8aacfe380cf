// A repeat timer driven by hand: advance() moves its clock and fires every
// shot that falls due on the way, in order.
#pragma once

#include "CSpinEdit.h"

class FakeRepeatTimer final : public TRepeatTimer {
public:
    void start(int milliseconds) override { Remaining = milliseconds; }
    void stop() override { Remaining = -1; }
    bool isActive() const { return Remaining >= 0; }

    void advance(int milliseconds)
    {
        while (Remaining >= 0 && milliseconds >= Remaining) {
            milliseconds -= Remaining;
            Remaining = -1;
            emit timeout();  // may start the next shot
        }
        if (Remaining >= 0)
            Remaining -= milliseconds;
    }

private:
    int Remaining = -1;
};
