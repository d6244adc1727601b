export default ['photo', 'rolls', 'frame', 'tether'];
