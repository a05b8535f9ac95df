/*
 * Rasterises a small subset of SVG into a square ARGB picture. elements splits the text into start
 * tags; the first must be svg with a viewBox, and every later one a path. A path's d is read by
 * PathReader and flattened by step and PathBuilder into polylines, and its fill and stroke are
 * parsed into colours. render_icon then samples each pixel on a 6×6 grid, counts the samples
 * inside each shape's fill by the nonzero rule and those within half the stroke width of its
 * outline, and composites these coverages shape by shape before converting to straight alpha.
 */
#include "shell/icon.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace vesk::shell {

namespace {

// Samples per pixel along each axis: 36 levels of coverage for the edges.
constexpr int kSamples = 6;
// Straight pieces per curve; plenty at icon sizes.
constexpr int kCurvePieces = 16;

struct Point {
  double x = 0;
  double y = 0;
};

// closed marks a piece ended by z; only the stroke test uses it, while the fill test treats every
// piece as closed.
struct Subpath {
  std::vector<Point> points;
  bool closed = false;
};

struct Element {
  std::string name;
  // Values keep their raw text, with no entity decoding; the transparent comparator lets find take
  // a string_view.
  std::map<std::string, std::string, std::less<>> attrs;
};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '-' || c == '_' || c == '.';
}

// The attributes of a start tag, from just after its name to its end; `at` is left past the tag.
Result<Element> read_tag(std::string_view xml, std::size_t& at) {
  Element e;
  while (at < xml.size() && is_name_char(xml[at])) e.name += xml[at++];
  for (;;) {
    while (at < xml.size() && is_blank(xml[at])) ++at;
    if (at >= xml.size()) return err("the icon ends inside a tag");
    // Both > and /> end the tag; find('>') moves past either form, since for /> the > is the next
    // character.
    if (xml[at] == '>' || xml.substr(at).starts_with("/>")) {
      at = xml.find('>', at) + 1;
      return e;
    }
    std::string name;
    while (at < xml.size() && is_name_char(xml[at])) name += xml[at++];
    while (at < xml.size() && is_blank(xml[at])) ++at;
    // A bare attribute without =, as in <svg hidden>, is refused.
    if (name.empty() || at >= xml.size() || xml[at] != '=') return err("the icon has a broken attribute");
    ++at;
    while (at < xml.size() && is_blank(xml[at])) ++at;
    if (at >= xml.size() || (xml[at] != '"' && xml[at] != '\''))
      return err("the icon has a broken attribute");
    const char quote = xml[at++];
    const auto end = xml.find(quote, at);
    if (end == std::string_view::npos) return err("the icon ends inside an attribute");
    // emplace keeps the first of two attributes with the same name.
    e.attrs.emplace(std::move(name), std::string(xml.substr(at, end - at)));
    at = end + 1;
  }
}

// Every start tag, in order; declarations, comments and end tags are passed over.
Result<std::vector<Element>> elements(std::string_view xml) {
  std::vector<Element> out;
  std::size_t at = 0;
  while ((at = xml.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = xml.substr(at);
    std::string_view closer = ">";
    // A comment must end with --> because it may contain >; other declarations, processing
    // instructions and end tags end at the next >.
    if (rest.starts_with("<!--")) closer = "-->";
    if (rest.starts_with("<!--") || rest.starts_with("<?") || rest.starts_with("<!") ||
        rest.starts_with("</")) {
      const auto end = xml.find(closer, at);
      if (end == std::string_view::npos) return err("the icon ends inside a tag");
      at = end + closer.size();
      continue;
    }
    // Text between tags and the nesting of elements are ignored; only the flat order of start tags
    // matters.
    ++at;
    auto e = read_tag(xml, at);
    if (!e) return err(e.error());
    out.push_back(std::move(*e));
  }
  return out;
}

// Reads the numbers and commands of a path's "d", in the SVG grammar (a number may follow another
// without a separator: "2.2.5" is 2.2 and .5).
class PathReader {
 public:
  explicit PathReader(std::string_view d) : d_(d) {}

  bool at_end() {
    skip();
    return i_ >= d_.size();
  }
  std::optional<char> command() {
    skip();
    if (i_ < d_.size() && std::isalpha(static_cast<unsigned char>(d_[i_])) != 0) return d_[i_++];
    return std::nullopt;
  }
  // Takes an optional sign, digits, an optional fraction, and an exponent only when a digit
  // follows it, so in "2e" the e is left unread. A lone sign or dot is no number and leaves the
  // position where it was. E.g. "2.2.5": the first read stops at the second dot with 2.2, and the
  // next reads .5.
  std::optional<double> number() {
    skip();
    const std::size_t start = i_;
    if (i_ < d_.size() && (d_[i_] == '+' || d_[i_] == '-')) ++i_;
    bool digits = digits_here();
    if (i_ < d_.size() && d_[i_] == '.') {
      ++i_;
      digits = digits_here() || digits;
    }
    if (!digits) {
      i_ = start;
      return std::nullopt;
    }
    if (i_ < d_.size() && (d_[i_] == 'e' || d_[i_] == 'E')) {
      std::size_t e = i_ + 1;
      if (e < d_.size() && (d_[e] == '+' || d_[e] == '-')) ++e;
      if (e < d_.size() && std::isdigit(static_cast<unsigned char>(d_[e])) != 0) {
        i_ = e;
        digits_here();
      }
    }
    std::size_t from = start;
    // from_chars does not accept a leading +, so it is stepped over; a minus is left for
    // from_chars.
    if (d_[from] == '+') ++from;
    double value = 0;
    std::from_chars(d_.data() + from, d_.data() + i_, value);
    return value;
  }
  std::optional<Point> point() {
    const auto x = number();
    if (!x) return std::nullopt;
    const auto y = number();
    if (!y) return std::nullopt;
    return Point{*x, *y};
  }

 private:
  void skip() {
    while (i_ < d_.size() && (is_blank(d_[i_]) || d_[i_] == ',')) ++i_;
  }
  bool digits_here() {
    const std::size_t start = i_;
    while (i_ < d_.size() && std::isdigit(static_cast<unsigned char>(d_[i_])) != 0) ++i_;
    return i_ > start;
  }

  std::string_view d_;
  std::size_t i_ = 0;
};

// A path as straight pieces: curves are cut into kCurvePieces each.
class PathBuilder {
 public:
  void move_to(Point p) {
    // Each move begins a new piece holding just that point, and start_ remembers it for a later z.
    out_.push_back({{p}, false});
    current_ = start_ = p;
  }
  void line_to(Point p) {
    open_if_closed();
    out_.back().points.push_back(p);
    current_ = p;
  }
  void cubic_to(Point c1, Point c2, Point p) {
    open_if_closed();
    const Point from = current_;
    for (int k = 1; k <= kCurvePieces; ++k) {
      // Evaluates the curve's Bernstein form at t = 1/16 to 1; the start point is already the
      // piece's last point.
      const double t = static_cast<double>(k) / kCurvePieces;
      const double u = 1 - t;
      const double a = u * u * u;
      const double b = 3 * u * u * t;
      const double c = 3 * u * t * t;
      const double d = t * t * t;
      out_.back().points.push_back(
          {a * from.x + b * c1.x + c * c2.x + d * p.x, a * from.y + b * c1.y + c * c2.y + d * p.y});
    }
    current_ = p;
  }
  void quad_to(Point c, Point p) {
    const Point from = current_;
    // A quadratic is raised to a cubic with controls two thirds of the way from each end toward c,
    // which traces the same curve.
    cubic_to({from.x + 2.0 / 3 * (c.x - from.x), from.y + 2.0 / 3 * (c.y - from.y)},
             {p.x + 2.0 / 3 * (c.x - p.x), p.y + 2.0 / 3 * (c.y - p.y)}, p);
  }
  void close() {
    if (!out_.empty() && !out_.back().closed) out_.back().closed = true;
    // z returns the pen to the piece's start, so a following relative command is measured from
    // there.
    current_ = start_;
  }
  Point current() const { return current_; }
  std::vector<Subpath> take() { return std::move(out_); }

 private:
  // Drawing on after a close (or before any move) starts a new piece where the last one started.
  void open_if_closed() {
    // After a close, current_ equals start_, so the new piece starts where the closed one began.
    if (out_.empty() || out_.back().closed) out_.push_back({{current_}, false});
  }

  std::vector<Subpath> out_;
  Point current_;
  Point start_;
};

Point relative(Point p, Point to, bool rel) {
  return rel ? Point{p.x + to.x, p.y + to.y} : p;
}

Point mirror(Point control, Point about) {
  return {2 * about.x - control.x, 2 * about.y - control.y};
}

// One command with its numbers; false when a number is missing. `control` is the last curve's
// second control point, for the smooth forms.
bool step(char cmd, PathReader& r, PathBuilder& b, std::optional<Point>& control, char& last) {
  const bool rel = std::islower(static_cast<unsigned char>(cmd)) != 0;
  const Point at = b.current();
  const char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(cmd)));
  // A smooth form mirrors the previous control only after a curve of its own family; otherwise its
  // first control is the current point.
  const bool smooth_cubic = last == 'c' || last == 's';
  const bool smooth_quad = last == 'q' || last == 't';
  std::optional<Point> next_control;
  switch (kind) {
    case 'm': {
      const auto p = r.point();
      if (!p) return false;
      b.move_to(relative(*p, at, rel));
      break;
    }
    case 'l': {
      const auto p = r.point();
      if (!p) return false;
      b.line_to(relative(*p, at, rel));
      break;
    }
    case 'h':
    case 'v': {
      const auto n = r.number();
      if (!n) return false;
      Point p = at;
      (kind == 'h' ? p.x : p.y) = rel ? (kind == 'h' ? at.x : at.y) + *n : *n;
      b.line_to(p);
      break;
    }
    case 'c':
    case 's': {
      std::optional<Point> c1;
      if (kind == 'c') c1 = r.point();
      const auto c2 = r.point();
      const auto p = r.point();
      if ((kind == 'c' && !c1) || !c2 || !p) return false;
      const Point first =
          kind == 'c' ? relative(*c1, at, rel) : (smooth_cubic && control ? mirror(*control, at) : at);
      // Relative controls and end points are each measured from the point before the command, not
      // from one another.
      next_control = relative(*c2, at, rel);
      b.cubic_to(first, *next_control, relative(*p, at, rel));
      break;
    }
    case 'q':
    case 't': {
      std::optional<Point> c;
      if (kind == 'q') c = r.point();
      const auto p = r.point();
      if ((kind == 'q' && !c) || !p) return false;
      next_control =
          kind == 'q' ? relative(*c, at, rel) : (smooth_quad && control ? mirror(*control, at) : at);
      b.quad_to(*next_control, relative(*p, at, rel));
      break;
    }
    case 'z':
      b.close();
      break;
    default:
      return false;
  }
  // Commands that are not curves leave control empty, so an s after an l uses the current point.
  control = next_control;
  last = kind;
  return true;
}

Result<std::vector<Subpath>> parse_path(std::string_view d) {
  PathReader r(d);
  PathBuilder b;
  std::optional<Point> control;
  char last = 0;
  char cmd = 0;
  while (!r.at_end()) {
    if (const auto c = r.command()) {
      if (std::string_view("MmLlHhVvCcSsQqTtZz").find(*c) == std::string_view::npos) {
        return err(std::string("the icon's path uses the command ") + *c + ", which is not drawn");
      }
      cmd = *c;
    } else if (cmd == 0 || cmd == 'z' || cmd == 'Z') {
      return err("the icon's path has numbers without a command");
    }
    // last stays 0 until a step succeeds, so only the first command must be a move.
    if (last == 0 && cmd != 'M' && cmd != 'm') return err("the icon's path does not begin with a move");
    if (!step(cmd, r, b, control, last)) return err("the icon's path is missing a number");
    // Further points after a move are lines.
    if (cmd == 'M') cmd = 'L';
    if (cmd == 'm') cmd = 'l';
  }
  return b.take();
}

Result<std::optional<std::uint32_t>> parse_paint(std::string_view text) {
  // An empty optional means the shape is not painted in that role.
  if (text == "none") return std::optional<std::uint32_t>();
  // Checks that every character after the first is a hex digit; std::min keeps the start within an
  // empty text.
  const bool hex = std::all_of(text.begin() + std::min<std::size_t>(1, text.size()), text.end(),
                               [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  if (!text.starts_with('#') || !hex || (text.size() != 4 && text.size() != 7)) {
    return err("the icon has the colour " + std::string(text) + ", which is not drawn");
  }
  std::string digits(text.substr(1));
  // Three digits are doubled, e.g. #f80 becomes ff8800, giving 0xFF8800.
  if (digits.size() == 3) digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
  std::uint32_t rgb = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), rgb, 16);
  return std::optional<std::uint32_t>(rgb);
}

struct Shape {
  std::vector<Subpath> paths;
  std::optional<std::uint32_t> fill = 0x000000;  // black unless told otherwise
  std::optional<std::uint32_t> stroke;
  // A sample is on the stroke when its distance to the outline is at most this.
  double half_width = 0.5;
};

Result<Shape> read_shape(const Element& e) {
  static const std::set<std::string, std::less<>> kKnown = {
      "d", "fill", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin"};
  for (const auto& [name, value] : e.attrs) {
    if (!kKnown.contains(name))
      return err("the icon's path has the attribute " + name + ", which is not drawn");
  }
  const auto get = [&e](std::string_view name, std::string_view otherwise) {
    const auto it = e.attrs.find(name);
    return it == e.attrs.end() ? std::string(otherwise) : it->second;
  };
  Shape s;
  auto paths = parse_path(get("d", ""));
  if (!paths) return err(paths.error());
  s.paths = std::move(*paths);
  // A missing fill is black and a missing stroke is none.
  auto fill = parse_paint(get("fill", "#000000"));
  auto stroke = parse_paint(get("stroke", "none"));
  if (!fill) return err(fill.error());
  if (!stroke) return err(stroke.error());
  s.fill = *fill;
  s.stroke = *stroke;
  if (s.stroke) {
    const std::string width = get("stroke-width", "1");
    double w = 0;
    const auto [end, ec] = std::from_chars(width.data(), width.data() + width.size(), w);
    // from_chars must consume the whole text, so "2px" or a trailing space is refused.
    if (ec != std::errc() || end != width.data() + width.size() || w < 0)
      return err("the icon has a broken stroke width");
    s.half_width = w / 2;
    // Round ends and joins are what a distance from the line gives; other kinds would differ.
    if (get("stroke-linecap", "butt") != "round" || get("stroke-linejoin", "miter") != "round") {
      return err("the icon strokes without round ends and joins, which is not drawn");
    }
  }
  return s;
}

// Whether `p` is inside the paths by the nonzero rule; open pieces count as closed, as for a fill.
bool inside(const std::vector<Subpath>& paths, Point p) {
  int winding = 0;
  for (const Subpath& s : paths) {
    const std::size_t n = s.points.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Point a = s.points[i];
      // (i + 1) % n joins the last point back to the first, which closes every piece.
      const Point b = s.points[(i + 1) % n];
      // side's sign tells which side of the edge's line p lies on. An edge crossing p's row with y
      // increasing adds one when side is positive; one crossing with y decreasing subtracts one
      // when side is negative. The half-open test counts a vertex on the row only once.
      const double side = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
      if (a.y <= p.y && b.y > p.y && side > 0) ++winding;
      if (a.y > p.y && b.y <= p.y && side < 0) --winding;
    }
  }
  return winding != 0;
}

double distance_to_segment(Point p, Point a, Point b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double len = dx * dx + dy * dy;
  // t is p's projection onto the segment, clamped to its ends; a zero-length segment measures to
  // a.
  const double t = len > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len, 0.0, 1.0) : 0.0;
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

bool on_stroke(const std::vector<Subpath>& paths, Point p, double half_width) {
  for (const Subpath& s : paths) {
    const std::size_t n = s.points.size();
    // An open piece has one segment fewer: the closing segment is stroked only after z.
    const std::size_t pieces = s.closed ? n : n - 1;
    for (std::size_t i = 0; n > 1 && i < pieces; ++i) {
      if (distance_to_segment(p, s.points[i], s.points[(i + 1) % n]) <= half_width) return true;
    }
  }
  return false;
}

// A pixel as premultiplied red, green, blue and alpha, 0 to 1.
using Pixel = std::array<double, 4>;

void paint(Pixel& px, std::uint32_t rgb, double coverage) {
  if (coverage <= 0) return;
  const std::array<double, 3> c = {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                                   (rgb & 0xFF) / 255.0};
  // Source-over with the colour at alpha coverage, kept premultiplied; e.g. coverage 0.5 over an
  // empty pixel gives alpha 0.5 and half the colour.
  for (int i = 0; i < 3; ++i) px[i] = c[i] * coverage + px[i] * (1 - coverage);
  px[3] = coverage + px[3] * (1 - coverage);
}

std::uint32_t straight_argb(const Pixel& px) {
  const auto byte = [](double v) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  // A fully transparent pixel is 0, which avoids dividing by zero alpha.
  if (px[3] <= 0) return 0;
  // Dividing by alpha undoes the premultiplication.
  return byte(px[3]) << 24 | byte(px[0] / px[3]) << 16 | byte(px[1] / px[3]) << 8 | byte(px[2] / px[3]);
}

struct ViewBox {
  double x = 0, y = 0, width = 0, height = 0;
};

Result<ViewBox> read_view_box(const Element& svg) {
  const auto it = svg.attrs.find("viewBox");
  if (it == svg.attrs.end()) return err("the icon has no view box");
  PathReader r(it->second);
  const auto origin = r.point();
  const auto size = r.point();
  // The four numbers are read with the path reader, so commas or blanks separate them; anything
  // after them is refused.
  if (!origin || !size || size->x <= 0 || size->y <= 0 || !r.at_end())
    return err("the icon's view box is broken");
  return ViewBox{origin->x, origin->y, size->x, size->y};
}

}  // namespace

Result<Icon> render_icon(std::string_view svg, int size) {
  if (size <= 0) return err("an icon has at least one pixel");
  auto parsed = elements(svg);
  if (!parsed) return err(parsed.error());
  // The first start tag must be svg, and every later tag, even a group, must be path.
  if (parsed->empty() || parsed->front().name != "svg") return err("the icon is no SVG picture");
  auto box = read_view_box(parsed->front());
  if (!box) return err(box.error());
  std::vector<Shape> shapes;
  for (std::size_t i = 1; i < parsed->size(); ++i) {
    const Element& e = (*parsed)[i];
    if (e.name != "path") return err("the icon has a " + e.name + " element, which is not drawn");
    auto shape = read_shape(e);
    if (!shape) return err(shape.error());
    shapes.push_back(std::move(*shape));
  }

  Icon icon{size, std::vector<std::uint32_t>(static_cast<std::size_t>(size) * size)};
  // One scale for both axes keeps proportions, with the longer side spanning the icon; e.g. a
  // 24×12 box at 48 pixels gives 0.5 units a pixel and fills only the top 24 rows.
  const double scale = std::max(box->width, box->height) / size;
  const double step = 1.0 / kSamples;
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      Pixel pixel{};
      for (const Shape& s : shapes) {
        int filled = 0;
        int stroked = 0;
        for (int sy = 0; sy < kSamples; ++sy) {
          for (int sx = 0; sx < kSamples; ++sx) {
            // Sample centres sit at (k + 0.5) / 6 of each pixel, mapped into view box units.
            const Point p{box->x + (px + (sx + 0.5) * step) * scale,
                          box->y + (py + (sy + 0.5) * step) * scale};
            if (s.fill && inside(s.paths, p)) ++filled;
            if (s.stroke && on_stroke(s.paths, p, s.half_width)) ++stroked;
          }
        }
        const double all = kSamples * kSamples;
        // A shape's fill is painted under its own stroke, and each shape over those before it.
        if (s.fill) paint(pixel, *s.fill, filled / all);
        if (s.stroke) paint(pixel, *s.stroke, stroked / all);
      }
      icon.argb[static_cast<std::size_t>(py) * size + px] = straight_argb(pixel);
    }
  }
  return icon;
}

}  // namespace vesk::shell
