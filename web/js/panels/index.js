export default ['photo', 'rolls', 'frame', 'tags'];
