// PlayerController: the local input controller of a player character. What stands so far is
// its input flag: while it is off the player's input is ignored (the AI steers the character).
#pragma once

class PlayerController
{
public:
    bool IsInputEnabled() const { return m_InputEnabled; }
    void SetInputEnabled(bool on) { m_InputEnabled = on; }

private:
    bool m_InputEnabled = true;
};
