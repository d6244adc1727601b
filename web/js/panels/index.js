export default ['photo', 'rolls', 'frame', 'retouch', 'tone'];
