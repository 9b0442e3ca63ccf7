#pragma once

// Base of the media components (engine, probe, player, logger); the sender of their events
// and log lines.
class TFFBaseComponent
{
public:
    virtual ~TFFBaseComponent() = default;
};
