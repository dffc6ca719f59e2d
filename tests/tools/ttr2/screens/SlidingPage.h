// The page the screen tool's tests build and play: on a 64 x 64 screen, buttons A, B, C of 10 x 6
// solid-colour tiles centred on their placement slide from x = -20 to 12, 32 and 52 on rows 10,
// 22 and 34 over 15 frames at 30 per second (500 ms), easing out; TURNED stands at (40, 50),
// turned by 90 degrees with its offset (8, 0).
#pragma once

namespace Keystone::Test
{

inline constexpr const char* kSlidingPage = R"({
  "frameRate": 30,
  "tiles": [
    {"name": "red", "colour": "#ff0000", "size": [10, 6], "pivot": [5, 3]},
    {"name": "green", "colour": "#00ff00", "size": [10, 6], "pivot": [5, 3]},
    {"name": "blue", "colour": "#0000ff", "size": [10, 6], "pivot": [5, 3]}
  ],
  "timelines": [
    {"name": "red_up", "layers": [{"name": "face", "keys": [{"frame": 0, "tile": "red"}]}]},
    {"name": "green_up", "layers": [{"name": "face", "keys": [{"frame": 0, "tile": "green"}]}]},
    {"name": "blue_up", "layers": [{"name": "face", "keys": [{"frame": 0, "tile": "blue"}]}]},
    {"name": "open", "layers": [
      {"name": "A", "keys": [{"frame": 0, "easing": "out", "symbol": "Red", "instance": "A", "position": [-20, 10]},
                             {"frame": 15, "symbol": "Red", "instance": "A", "position": [12, 10]}]},
      {"name": "B", "keys": [{"frame": 0, "easing": "out", "symbol": "Green", "instance": "B", "position": [-20, 22]},
                             {"frame": 15, "symbol": "Green", "instance": "B", "position": [32, 22]}]},
      {"name": "C", "keys": [{"frame": 0, "easing": "out", "symbol": "Blue", "instance": "C", "position": [-20, 34]},
                             {"frame": 15, "symbol": "Blue", "instance": "C", "position": [52, 34]}]},
      {"name": "T", "keys": [{"frame": 0, "symbol": "Red", "instance": "TURNED", "position": [40, 50],
                              "rotation": 90, "offset": [8, 0]}]}
    ]},
    {"name": "idle", "loop": true},
    {"name": "close"}
  ],
  "symbols": [
    {"slot": 0, "type": "container", "page": true,
     "children": [{"name": "A", "symbol": "Red"}, {"name": "B", "symbol": "Green"}, {"name": "C", "symbol": "Blue"},
                  {"name": "TURNED", "symbol": "Red"}],
     "states": [{"timeline": "open", "bounds": [0, 0, 64, 64]}, {"timeline": "idle"}, {"timeline": "close"}]},
    {"slot": 1, "name": "Red", "type": "button", "states": [{"timeline": "red_up", "bounds": [-5, -3, 5, 3]}]},
    {"slot": 2, "name": "Green", "type": "button", "states": [{"timeline": "green_up", "bounds": [-5, -3, 5, 3]}]},
    {"slot": 3, "name": "Blue", "type": "button", "states": [{"timeline": "blue_up", "bounds": [-5, -3, 5, 3]}]}
  ]
})";

struct SlidingButton
{
    const char* name;
    int endX, row;
    int r, g, b;
};
inline constexpr SlidingButton kSlidingButtons[3] = {
    {"A", 12, 10, 255, 0, 0}, {"B", 32, 22, 0, 255, 0}, {"C", 52, 34, 0, 0, 255}};
inline constexpr float kSlidingStartX = -20.0f;

} // namespace Keystone::Test
