#pragma once

// Gives `field` the value and says whether it changed, so a setter emits only on a change:
//     if (assign(m_name, name)) emit nameChanged();
template<typename T>
bool assign(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}
