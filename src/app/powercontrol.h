// Powering the computer off after a batch. The window holds the interface so that tests can put
// a recorder in place of the real request.
#pragma once

class TPowerControl
{
public:
    virtual ~TPowerControl() = default;
    // Asks the system to shut down and power off, closing applications without asking.
    // Returns whether the request was accepted.
    virtual bool PowerOff() = 0;
};

// The desktop's power-off request: logind over D-Bus, "systemctl poweroff" when that fails.
class TSystemPowerControl : public TPowerControl
{
public:
    bool PowerOff() override;
};
