export default ['photo', 'rolls', 'frame'];
